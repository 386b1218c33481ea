#include "util/open_file.hpp"

#include <fcntl.h>

#include <cerrno>

namespace quernix::util {

Result<OpenFile, IoError> open_for_reading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IoError::from_errno(errno);
  UniqueFd owned(fd);
  OpenFile file;
  if (::fstat(owned.get(), &file.st) != 0) return IoError::from_errno(errno);
  file.fd = std::move(owned);
  return file;
}

}  // namespace quernix::util
