#pragma once

#include <string>

namespace quernix::platform {

// The system's text for the error number `err`, such as "No such file or directory".
std::string error_text(int err);

namespace detail {

// strerror_r comes in two forms, told apart by what it returns: the GNU one gives the text
// (in the buffer or elsewhere), the XSI one 0 when it wrote the text into the buffer. Overload
// resolution on the result picks the reading; nullptr means no text.
inline const char* strerror_r_text(const char* text, const char* /*buffer*/) {
  return text;
}
inline const char* strerror_r_text(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace detail

}  // namespace quernix::platform
