// Printer templates: any template with any arguments composes or gives a known error, and
// escaped text around a placeholder composes to itself around the argument.
#include <cstdint>
#include <string>
#include <vector>

#include "color/printer.hpp"
#include "fuzz_check.hpp"
#include "fuzz_input.hpp"

namespace quernix::fuzz {
namespace {

using color::Arg;
using color::Colour;
using color::Style;

// No style, or one of the colours and boldness.
std::optional<Style> style_from(std::uint8_t b) {
  if (b % 10 == 0) return std::nullopt;
  Style style;
  style.bold = b & 1;
  if (b % 5 != 0) style.foreground = static_cast<Colour>(b % 5 - 1);
  return style;
}

// The template that composes to text itself.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '{' || c == '}') out += c;
  }
  return out;
}

// The composed text without the newline compose was asked to append.
std::string without_newline(const std::string& text, bool newline) {
  return newline ? text.substr(0, text.size() - 1) : text;
}

std::string composed_or_fail(std::string_view templ, std::span<const Arg> args, bool newline) {
  auto result = color::compose(templ, args, newline);
  check(result.has_value(), "an escaped template composes", templ);
  return *result;
}

void run(Input input) {
  const std::uint8_t flags = input.byte();
  const bool newline = flags & 1;
  // The template, then the arguments, between NUL bytes; each argument's first byte is its
  // style.
  std::vector<std::string_view> pieces = split_at_nul(input.rest());
  std::string_view templ = pieces.front();
  std::vector<Arg> args;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    std::uint8_t b = piece.empty() ? 0 : static_cast<std::uint8_t>(piece.front());
    args.push_back(Arg{piece.empty() ? piece : piece.substr(1), style_from(b)});
  }

  auto result = color::compose(templ, args, newline);
  if (!result) {
    const std::string& m = result.error().message;
    check(m == "{{ not closed" || m == "}} not closed" || m.starts_with("Not enough arguments"),
          "a template error has a known message", templ);
  } else {
    const std::string& out = *result;
    auto other = color::compose(templ, args, !newline);
    check(other.has_value(), "the newline flag changes no error", templ);
    const std::string& without = newline ? *other : out;
    const std::string& with = newline ? out : *other;
    check(with == without + "\n", "the newline is appended when asked", templ);
    // Arguments beyond those the template uses are ignored.
    std::vector<Arg> more = args;
    more.push_back(Arg{"extra", Style{Colour::red, true}});
    auto with_more = color::compose(templ, more, newline);
    check(with_more.has_value() && *with_more == out, "an unused argument changes nothing", templ);
  }

  // A template read once refuses what compose refuses and fills as compose does; with more
  // arguments than placeholders compose can only fail on a malformed brace.
  std::vector<Arg> plenty = args;
  plenty.resize(templ.size() + 1, Arg{"p", Style{Colour::green, true}});
  auto parsed = color::Template::parse(templ);
  auto reference = color::compose(templ, plenty, false);
  check(parsed.has_value() == reference.has_value(), "parse refuses what compose refuses", templ);
  if (parsed) {
    std::string filled = "before";
    check(parsed->append(filled, plenty).has_value() && filled == "before" + *reference,
          "a parsed template fills as compose does", templ);
    std::string short_of = "kept";
    bool enough = args.size() >= parsed->placeholders();
    check(parsed->append(short_of, args).has_value() == enough &&
              (!enough ? short_of == "kept"
                       : result && short_of == "kept" + without_newline(*result, newline)),
          "a fill matches compose; too few arguments leave the buffer as it was", templ);
  } else {
    check(parsed.error().message == reference.error().message, "the same refusal", templ);
  }

  // Escaped text composes to itself, with a plain argument in place of a placeholder.
  std::string_view text = input.rest();
  std::size_t cut = text.size() / 2;
  std::string_view left = text.substr(0, cut), right = text.substr(cut);
  check(composed_or_fail(escaped(text), {}, newline) == std::string(text) + (newline ? "\n" : ""),
        "escaped text composes to itself", text);
  const Arg plain{templ, std::nullopt};
  check(composed_or_fail(escaped(left) + "{}" + escaped(right), std::span(&plain, 1), false) ==
            std::string(left) + std::string(templ) + std::string(right),
        "a plain argument stands in place of its placeholder", text);
  // A styled argument's text appears whole, wrapped in escape sequences.
  const Arg styled{templ, Style{Colour::blue, (flags & 2) != 0}};
  std::string wrapped = composed_or_fail("{}", std::span(&styled, 1), false);
  check(templ.empty() ? wrapped.empty()
                      : wrapped.starts_with("\x1b[") && wrapped.find(templ) != std::string::npos &&
                            wrapped.ends_with("\x1b[0m"),
        "a styled argument is wrapped in escape sequences", templ);
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
