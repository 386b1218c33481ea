#pragma once

#include <cstdint>
#include <string>

namespace quernix::util {

// Appends a size as a number in steps of 1000 with at most two decimals, one blank and
// the unit: 0 B, 999 B, 1 kB, 1.02 kB, 123.46 MB.
void append_byte_size(std::string& out, std::uint64_t bytes);

std::string byte_size_text(std::uint64_t bytes);

}  // namespace quernix::util
