#pragma once

#include <string>
#include <string_view>

namespace quernix::cli {

// ANSI colours of the help and error texts; plain text when off.
class Style {
 public:
  explicit Style(bool colour) : colour_(colour) {}

  bool colour() const { return colour_; }
  std::string green(std::string_view text) const { return wrap("\x1b[32m", text); }
  std::string yellow(std::string_view text) const { return wrap("\x1b[33m", text); }
  std::string bold_red(std::string_view text) const { return wrap("\x1b[1;31m", text); }

 private:
  std::string wrap(std::string_view code, std::string_view text) const {
    if (!colour_) return std::string(text);
    std::string out;
    out.reserve(code.size() + text.size() + 4);
    out += code;
    out += text;
    out += "\x1b[0m";
    return out;
  }

  bool colour_;
};

}  // namespace quernix::cli
