#pragma once

#include <string>
#include <string_view>

namespace quernix::util {

// Writes all of text to fd, going on after partial writes and interrupted calls. Any other
// error drops the rest: no caller has a use for a failed console write.
void write_all(int fd, std::string_view text);

// The text with its control bytes (below 0x20, and 0x7F) written as "\xNN", so that text
// from a client cannot send escape sequences to the console.
std::string escape_control_bytes(std::string_view text);

}  // namespace quernix::util
