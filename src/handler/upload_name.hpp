#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/result.hpp"

namespace quernix::handler {

// Names of the hidden files an upload links into the destination directory for a moment
// (and, where the file system has no anonymous files, writes into): no client may name such
// a file, and no listing shows one.
inline constexpr std::string_view kUploadTempPrefix = ".quernix-upload-";

inline bool is_upload_temp_name(std::string_view name) {
  return name.starts_with(kUploadTempPrefix);
}

// A fresh name with that prefix, random enough that a clash is a matter of retrying.
std::string random_upload_temp_name();

// The name an uploaded file is saved under: the client's file name after its last "/", so
// that it always lands directly inside the destination directory. A name that is empty, "."
// or "..", holds a NUL byte, or starts with the prefix of an upload's hidden files names no
// file there: an invalid-input error.
util::Result<std::string, util::IoError> saved_file_name(std::string_view client_name);

}  // namespace quernix::handler
