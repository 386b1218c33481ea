#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace quernix::util {

// Writes all of text to fd, going on after partial writes and interrupted calls; gives the
// error that stopped it. Console writers ignore it: no caller has a use for a failed line.
std::error_code write_all(int fd, std::string_view text);

// The UTF-8 text with its control characters (bytes below 0x20 and 0x7F, and the C1
// controls U+0080 to U+009F) written as "\xNN" per byte, so that text from a client cannot
// send escape sequences to the console.
std::string escape_control_bytes(std::string_view text);

}  // namespace quernix::util
