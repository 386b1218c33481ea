#include "color/printer.hpp"

#include <cerrno>
#include <string>

#include "util/console.hpp"

namespace quernix::color {

namespace {

std::string_view foreground_sequence(Colour colour) {
  switch (colour) {
    case Colour::red:
      return "\x1b[31m";
    case Colour::green:
      return "\x1b[32m";
    case Colour::yellow:
      return "\x1b[33m";
    case Colour::blue:
      return "\x1b[34m";
  }
  return {};
}

void append_arg(std::string& out, const Arg& arg) {
  if (arg.text.empty()) return;  // not even escape sequences
  if (!arg.style) {
    out += arg.text;
    return;
  }
  out += "\x1b[0m";
  if (arg.style->bold) out += "\x1b[1m";
  if (arg.style->foreground) out += foreground_sequence(*arg.style->foreground);
  out += arg.text;
  out += "\x1b[0m";
}

}  // namespace

util::Result<std::string, TemplateError> compose(std::string_view templ, std::span<const Arg> args,
                                                 bool newline) {
  // Braces are ASCII and never part of a multi-byte UTF-8 sequence, so walking bytes is the
  // same as walking characters here.
  std::string out;
  std::size_t room = templ.size() + 1;
  for (const Arg& arg : args) room += arg.text.size() + (arg.style ? 20 : 0);
  out.reserve(room);
  std::size_t used = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    // Text up to the next brace goes over in one piece.
    std::size_t brace = i;
    while (brace < templ.size() && templ[brace] != '{' && templ[brace] != '}') ++brace;
    if (brace != i) {
      out.append(templ.substr(i, brace - i));
      if (brace == templ.size()) break;
      i = brace;
    }
    char c = templ[i];
    auto next_is = [&](char want) { return i + 1 < templ.size() && templ[i + 1] == want; };
    if (c == '{') {
      if (next_is('{')) {
        out += '{';
      } else if (next_is('}')) {
        if (used == args.size()) {
          return TemplateError{"Not enough arguments (need more than " + std::to_string(used) +
                               ")"};
        }
        append_arg(out, args[used++]);
      } else {
        return TemplateError{"{{ not closed"};
      }
      ++i;
    } else {
      if (!next_is('}')) return TemplateError{"}} not closed"};
      out += '}';
      ++i;
    }
  }
  if (newline) out += '\n';
  return out;
}

util::Result<void, TemplateError> Printer::print(Stream stream, std::string_view templ,
                                                 std::span<const Arg> args, bool newline) const {
  auto composed = compose(templ, args, newline);
  if (!composed) return std::move(composed).error();
  write(stream, *composed);
  return {};
}

void Printer::write(Stream stream, std::string_view text) const {
  util::write_all(stream == Stream::out ? out_fd_ : err_fd_, text);
}

}  // namespace quernix::color
