#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quernix::util {

// The most characters a size text takes ("999.99 kB" and the like).
inline constexpr std::size_t kByteSizeTextMax = 16;

// Writes a size as a number in steps of 1000 with at most two decimals, one blank and the
// unit: 0 B, 999 B, 1 kB, 1.02 kB, 123.46 MB. At most kByteSizeTextMax characters go to
// `out`; the result is the position after them.
char* write_byte_size(char* out, std::uint64_t bytes);

void append_byte_size(std::string& out, std::uint64_t bytes);

std::string byte_size_text(std::uint64_t bytes);

}  // namespace quernix::util
