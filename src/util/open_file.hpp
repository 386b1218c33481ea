#pragma once

#include <sys/stat.h>

#include <string>

#include "util/error.hpp"
#include "util/result.hpp"
#include "util/shared_fd.hpp"

namespace quernix::util {

// A file open for reading and its metadata, read from the descriptor itself.
struct OpenFile {
  SharedFd fd;
  struct stat st {};
};

// Opens `path` for reading and reads its metadata. O_NONBLOCK keeps a named pipe from holding
// the thread in open until a writer appears; it changes nothing for regular files.
Result<OpenFile, IoError> open_for_reading(const std::string& path);

}  // namespace quernix::util
