#include "handler/upload_name.hpp"

namespace quernix::handler {

std::variant<std::string, util::IoError> saved_file_name(std::string_view client_name) {
  std::string_view name = client_name.substr(client_name.rfind('/') + 1);
  if (name.find('\0') != std::string_view::npos) {
    return util::IoError(util::IoErrorKind::invalid_input, "File name contains a NUL byte");
  }
  if (name.empty() || name == "." || name == "..") {
    return util::IoError(util::IoErrorKind::invalid_input,
                         "Invalid file name \"" + std::string(name) + "\"");
  }
  return std::string(name);
}

}  // namespace quernix::handler
