#include "middlewares/base64.hpp"

#include <array>
#include <cstdint>

namespace quernix::middlewares {

namespace {

constexpr int kInvalid = -1;

constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return table;
}

int sextet(char c) {
  static constexpr std::array<int, 256> table = make_decode_table();
  return table[static_cast<unsigned char>(c)];
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::string_view quad = text.substr(i, 4);
    bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last && quad[3] == '=') padding = quad[2] == '=' ? 2 : 1;
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      int value = sextet(quad[k]);
      if (value == kInvalid) return std::nullopt;
      bits |= static_cast<std::uint32_t>(value) << (18 - 6 * k);
    }
    // One "=" leaves 2 unused bits, two leave 4; a canonical encoding has them zero.
    if (padding == 1 && (bits & 0xFF) != 0) return std::nullopt;
    if (padding == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 16);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace quernix::middlewares
