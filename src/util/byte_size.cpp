#include "util/byte_size.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace quernix::util {

namespace {

constexpr std::array<std::string_view, 9> UNITS = {"B",  "kB", "MB", "GB", "TB",
                                                   "PB", "EB", "ZB", "YB"};

// 1000 to the power of the index, each exact in a double (a 64-bit size stays below 1000^7).
constexpr std::array<double, 7> POWERS = {1e0, 1e3, 1e6, 1e9, 1e12, 1e15, 1e18};
constexpr std::array<std::uint64_t, 7> INTEGER_POWERS = {1,
                                                         1'000,
                                                         1'000'000,
                                                         1'000'000'000,
                                                         1'000'000'000'000,
                                                         1'000'000'000'000'000,
                                                         1'000'000'000'000'000'000};

// floor(log(n) / log(1000)), the unit's index, as the floating-point quotient gives it. Away
// from a power of 1000 the quotient's few ulps of error cannot cross an integer, so the
// count of powers not above n is the same; within a millionth of one the quotient decides.
unsigned unit_exponent(std::uint64_t bytes) {
  unsigned exponent = 0;
  while (exponent + 1 < INTEGER_POWERS.size() && bytes >= INTEGER_POWERS[exponent + 1]) {
    ++exponent;
  }
  for (unsigned k = 1; k < INTEGER_POWERS.size(); ++k) {
    std::uint64_t power = INTEGER_POWERS[k], margin = power / 1'000'000;
    if (bytes >= power - margin && bytes - (power - margin) <= 2 * margin) {
      auto n = static_cast<double>(bytes);
      return static_cast<unsigned>(std::min(std::floor(std::log(n) / std::log(1000.0)), 8.0));
    }
  }
  return exponent;
}

char* write_unit(char* out, unsigned exponent) {
  *out++ = ' ';
  std::string_view unit = UNITS[exponent];
  return std::copy(unit.begin(), unit.end(), out);
}

}  // namespace

char* write_byte_size(char* out, std::uint64_t bytes) {
  if (bytes < 1000) {
    // A whole number of bytes: the two decimals are zeros and dropped with the point.
    out = std::to_chars(out, out + 3, bytes).ptr;
    return write_unit(out, 0);
  }
  unsigned exponent = unit_exponent(bytes);
  double value = static_cast<double>(bytes) / POWERS[exponent];

  // Fixed notation rounds the exact binary value to the nearest, ties to even.
  char digits[64];
  auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2);
  std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
  if (text.find('.') != std::string_view::npos) {
    text.remove_suffix(text.size() - 1 - text.find_last_not_of('0'));
    if (text.ends_with('.')) text.remove_suffix(1);
  }
  out = std::copy(text.begin(), text.end(), out);
  return write_unit(out, exponent);
}

void append_byte_size(std::string& out, std::uint64_t bytes) {
  char text[kByteSizeTextMax];
  out.append(text, write_byte_size(text, bytes));
}

std::string byte_size_text(std::uint64_t bytes) {
  std::string out;
  append_byte_size(out, bytes);
  return out;
}

}  // namespace quernix::util
