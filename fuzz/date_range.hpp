#pragma once

#include <cstdint>

namespace quernix::fuzz {

// The instants that an HTTP date can write: 0000-01-01 00:00:00 to 9999-12-31 23:59:59 GMT.
inline constexpr std::int64_t kFirstDateSeconds = -62167219200;
inline constexpr std::int64_t kLastDateSeconds = 253402300799;

// Maps any number onto those instants.
inline std::int64_t date_seconds(std::uint64_t n) {
  constexpr auto span = static_cast<std::uint64_t>(kLastDateSeconds - kFirstDateSeconds) + 1;
  return kFirstDateSeconds + static_cast<std::int64_t>(n % span);
}

}  // namespace quernix::fuzz
