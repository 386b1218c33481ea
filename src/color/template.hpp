#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace quernix::color {

enum class Colour { red, green, yellow, blue };

// How an argument is shown: an optional foreground colour and a bold flag.
struct Style {
  std::optional<Colour> foreground;
  bool bold = false;
};

// One template argument: a text, plain when it has no style.
struct Arg {
  std::string_view text;
  std::optional<Style> style;
};

// A template that cannot be filled, with the message that says why.
struct TemplateError {
  std::string message;
};

// A template read once and filled many times: its "{}" placeholders take arguments in order,
// "{{" and "}}" stand for one brace. Styled texts are wrapped in ANSI escape sequences; an
// empty text is written without them.
class Template {
 public:
  // Fails on a brace that is neither doubled nor part of "{}".
  static util::Result<Template, TemplateError> parse(std::string_view templ);

  std::size_t placeholders() const { return ends_.size() - 1; }

  // Appends the filled template to out; arguments beyond the placeholders are ignored. With
  // fewer arguments than placeholders it fails and out is left as it was.
  util::Result<void, TemplateError> append(std::string& out, std::span<const Arg> args) const;

 private:
  friend util::Result<std::string, TemplateError> compose(std::string_view templ,
                                                          std::span<const Arg> args, bool newline);
  Template(std::string literal, std::vector<std::size_t> ends)
      : literal_(std::move(literal)), ends_(std::move(ends)) {}

  // The text between the placeholders, braces undoubled, piece after piece; piece i ends at
  // ends_[i], and placeholder i stands between pieces i and i + 1.
  std::string literal_;
  std::vector<std::size_t> ends_;
};

// Fills templ with args in one go and appends "\n" when newline is set. A placeholder without
// an argument before any malformed brace is reported as the missing argument.
util::Result<std::string, TemplateError> compose(std::string_view templ, std::span<const Arg> args,
                                                 bool newline);

}  // namespace quernix::color
