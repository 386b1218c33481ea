#include "handler/upload_name.hpp"

#include <cstdint>
#include <random>

namespace quernix::handler {

std::string random_upload_temp_name() {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device device;
  std::uint64_t bits = (std::uint64_t{device()} << 32) | device();
  std::string name(kUploadTempPrefix);
  for (int i = 0; i < 12; ++i) {
    name += digits[bits % 36];
    bits /= 36;
  }
  return name;
}

util::Result<std::string, util::IoError> saved_file_name(std::string_view client_name) {
  std::string_view name = client_name.substr(client_name.rfind('/') + 1);
  if (name.find('\0') != std::string_view::npos) {
    return util::IoError(util::IoErrorKind::invalid_input, "File name contains a NUL byte");
  }
  if (name.empty() || name == "." || name == "..") {
    return util::IoError(util::IoErrorKind::invalid_input,
                         "Invalid file name \"" + std::string(name) + "\"");
  }
  if (is_upload_temp_name(name)) {
    return util::IoError(util::IoErrorKind::invalid_input,
                         "Invalid file name \"" + std::string(name) + "\": names starting with \"" +
                             std::string(kUploadTempPrefix) + "\" are reserved");
  }
  return std::string(name);
}

}  // namespace quernix::handler
