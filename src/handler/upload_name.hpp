#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "util/error.hpp"

namespace quernix::handler {

// The name an uploaded file is saved under: the client's file name after its last "/", so
// that it always lands directly inside the destination directory. A name that is empty, "."
// or "..", or holds a NUL byte, names no file there: an invalid-input error.
std::variant<std::string, util::IoError> saved_file_name(std::string_view client_name);

}  // namespace quernix::handler
