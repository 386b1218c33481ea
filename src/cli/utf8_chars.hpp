#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quernix::cli {

// The length of the UTF-8 sequence that starts with lead (1 for anything but a lead byte of a
// longer sequence). The texts handled here have been checked to be valid UTF-8.
std::size_t utf8_sequence_length(char lead);

// The code points of valid UTF-8 text.
std::u32string decode_utf8(std::string_view text);

}  // namespace quernix::cli
