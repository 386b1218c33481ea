#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quernix::fuzz {

// Takes parameters off the front of a fuzz input; what is left is the text under test.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, 0 once the input is used up.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // The next `count` bytes (at most 8) as a little-endian number.
  std::uint64_t number(std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }

  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// The pieces of text between NUL bytes (n NUL bytes give n + 1 pieces).
inline std::vector<std::string_view> split_at_nul(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t nul = text.find('\0');
    pieces.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) return pieces;
    text.remove_prefix(nul + 1);
  }
}

}  // namespace quernix::fuzz
