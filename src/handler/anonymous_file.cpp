#include "handler/anonymous_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "handler/upload_name.hpp"
#include "platform/temporary_file.hpp"

namespace quernix::handler {

namespace {

std::string temporary_directory() {
  const char* dir = ::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

util::Result<util::UniqueFd, util::IoError> open_anonymous_file(int dir_fd, bool try_unnamed) {
  platform::TemporaryFile made = platform::make_temporary_file(
      dir_fd, O_RDWR, 0600, platform::Linkable::no, try_unnamed, random_upload_temp_name);
  if (made.fd < 0) return util::IoError::from_errno(made.error);
  util::UniqueFd file(made.fd);
  // A named one keeps its name only for as long as it takes to unlink it again.
  if (!made.name.empty() && ::unlinkat(dir_fd, made.name.c_str(), 0) != 0) {
    return util::IoError::from_errno(errno);
  }
  return file;
}

util::Result<util::UniqueFd, util::IoError> open_anonymous_file() {
  int dir = ::open(temporary_directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return util::IoError::from_errno(errno);
  util::UniqueFd owned(dir);
  return open_anonymous_file(owned.get());
}

}  // namespace quernix::handler
