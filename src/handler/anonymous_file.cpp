#include "handler/anonymous_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quernix::handler {

namespace {

std::string temporary_directory() {
  const char* dir = ::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

util::Result<util::UniqueFd, util::IoError> open_anonymous_file() {
  const std::string dir = temporary_directory();
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return util::UniqueFd(fd);
#endif
  std::string name = dir + "/.quernix-page-XXXXXX";
  int made = ::mkostemp(name.data(), O_CLOEXEC);
  if (made < 0) return util::IoError::from_errno(errno);
  util::UniqueFd file(made);
  if (::unlink(name.c_str()) != 0) return util::IoError::from_errno(errno);
  return file;
}

}  // namespace quernix::handler
