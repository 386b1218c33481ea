#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quernix::util {

// Eight bytes of `text` from `from` on as one big-endian number, zeros past its end: two texts
// whose numbers differ compare as the numbers do (byte-wise, unsigned), so a sort or a lookup
// can compare numbers first.
constexpr std::uint64_t packed_bytes(std::string_view text, std::size_t from = 0) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    auto byte = from + i < text.size() ? static_cast<unsigned char>(text[from + i]) : 0u;
    value = value << 8 | byte;
  }
  return value;
}

}  // namespace quernix::util
