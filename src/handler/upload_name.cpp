#include "handler/upload_name.hpp"

namespace quernix::handler {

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
                             std::string(UPLOAD_TEMP_PREFIX) + "\" are reserved");
  }
  return std::string(name);
}

}  // namespace quernix::handler
