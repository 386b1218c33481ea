#include "color/template.hpp"

#include <cstring>
#include <utility>

namespace quernix::color {

namespace {

// The opening sequence of a styled text, by bold flag and by foreground (none, then the
// colours in their order): composed once instead of piece by piece on every line.
constexpr std::string_view kOpening[2][5] = {
    {"\x1b[0m", "\x1b[0m\x1b[31m", "\x1b[0m\x1b[32m", "\x1b[0m\x1b[33m", "\x1b[0m\x1b[34m"},
    {"\x1b[0m\x1b[1m", "\x1b[0m\x1b[1m\x1b[31m", "\x1b[0m\x1b[1m\x1b[32m", "\x1b[0m\x1b[1m\x1b[33m",
     "\x1b[0m\x1b[1m\x1b[34m"},
};
constexpr std::string_view kReset = "\x1b[0m";

std::string_view opening(const Style& style) {
  std::size_t colour = style.foreground ? static_cast<std::size_t>(*style.foreground) + 1 : 0;
  return kOpening[style.bold ? 1 : 0][colour];
}

// The bytes an argument takes in the filled template.
std::size_t arg_size(const Arg& arg) {
  if (arg.text.empty()) return 0;  // not even escape sequences
  if (!arg.style) return arg.text.size();
  return opening(*arg.style).size() + arg.text.size() + kReset.size();
}

char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char* put_arg(char* p, const Arg& arg) {
  if (arg.text.empty()) return p;
  if (!arg.style) return put(p, arg.text);
  p = put(p, opening(*arg.style));
  p = put(p, arg.text);
  return put(p, kReset);
}

TemplateError missing_argument(std::size_t given) {
  return TemplateError{"Not enough arguments (need more than " + std::to_string(given) + ")"};
}

// A template read up to its end or to its first malformed brace.
struct Scan {
  std::string literal;
  std::vector<std::size_t> ends;  // where each piece read so far ends
  std::optional<TemplateError> error;
};

Scan scan(std::string_view templ) {
  // Braces are ASCII and never part of a multi-byte UTF-8 sequence, so walking bytes is the
  // same as walking characters here.
  Scan s;
  s.literal.reserve(templ.size());
  std::size_t i = 0;
  while (i < templ.size()) {
    // Text up to the next brace goes over in one piece.
    std::size_t brace = i;
    while (brace < templ.size() && templ[brace] != '{' && templ[brace] != '}') ++brace;
    s.literal.append(templ.substr(i, brace - i));
    if (brace == templ.size()) break;
    i = brace;
    // A brace and the character after it: "{}", "{{" or "}}".
    char next = i + 1 < templ.size() ? templ[i + 1] : '\0';
    if (templ[i] == '{' && next == '}') {
      s.ends.push_back(s.literal.size());
    } else if (templ[i] == next) {
      s.literal += next;
    } else {
      s.error = TemplateError{templ[i] == '{' ? "{{ not closed" : "}} not closed"};
      return s;
    }
    i += 2;
  }
  s.ends.push_back(s.literal.size());
  return s;
}

}  // namespace

util::Result<Template, TemplateError> Template::parse(std::string_view templ) {
  Scan s = scan(templ);
  if (s.error) return std::move(*s.error);
  return Template(std::move(s.literal), std::move(s.ends));
}

util::Result<void, TemplateError> Template::append(std::string& out,
                                                   std::span<const Arg> args) const {
  std::size_t count = placeholders();
  if (args.size() < count) return missing_argument(args.size());
  // Sized once and copied into: a line is filled for every request.
  std::size_t size = literal_.size();
  for (std::size_t i = 0; i < count; ++i) size += arg_size(args[i]);
  std::size_t start = out.size();
  out.resize(start + size);
  char* p = out.data() + start;
  std::string_view literal = literal_;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    p = put(p, literal.substr(begin, ends_[i] - begin));
    begin = ends_[i];
    if (i < count) p = put_arg(p, args[i]);
  }
  return {};
}

util::Result<std::string, TemplateError> compose(std::string_view templ, std::span<const Arg> args,
                                                 bool newline) {
  Scan s = scan(templ);
  // The placeholders read before the end, or before the malformed brace, come first.
  std::size_t met = s.error ? s.ends.size() : s.ends.size() - 1;
  if (met > args.size()) return missing_argument(args.size());
  if (s.error) return std::move(*s.error);
  std::string out;
  (void)Template(std::move(s.literal), std::move(s.ends)).append(out, args);
  if (newline) out += '\n';
  return out;
}

}  // namespace quernix::color
