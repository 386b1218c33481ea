#include "util/byte_size.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace quernix::util {

void append_byte_size(std::string& out, std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 9> UNITS = {"B",  "kB", "MB", "GB", "TB",
                                                            "PB", "EB", "ZB", "YB"};
  auto n = static_cast<double>(bytes);
  if (n < 1) {
    out += "0 B";
    return;
  }
  double exponent = std::min(std::floor(std::log(n) / std::log(1000.0)), 8.0);
  double value = n / std::pow(1000.0, exponent);

  // Fixed notation rounds the exact binary value to the nearest, ties to even.
  char digits[64];
  auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
  std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
  if (text.find('.') != std::string_view::npos) {
    text.remove_suffix(text.size() - 1 - text.find_last_not_of('0'));
    if (text.ends_with('.')) text.remove_suffix(1);
  }
  out += text;
  out += ' ';
  out += UNITS[static_cast<std::size_t>(exponent)];
}

std::string byte_size_text(std::uint64_t bytes) {
  std::string out;
  append_byte_size(out, bytes);
  return out;
}

}  // namespace quernix::util
