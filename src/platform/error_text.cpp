#include "platform/error_text.hpp"

#include <cstring>

namespace quernix::platform {

std::string error_text(int err) {
  char buffer[256] = {};
  const char* text = detail::strerror_r_text(::strerror_r(err, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(err);
  return text;
}

}  // namespace quernix::platform
