#include "handler/anonymous_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "handler/upload_name.hpp"

namespace quernix::handler {

namespace {

constexpr int kNameAttempts = 16;

std::string temporary_directory() {
  const char* dir = ::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

bool no_unnamed_files(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOTSUP;
}

util::Result<util::UniqueFd, util::IoError> open_anonymous_file(int dir_fd, bool try_unnamed) {
#if defined(O_TMPFILE)
  if (try_unnamed) {
    int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return util::UniqueFd(fd);
    if (!no_unnamed_files(errno)) return util::IoError::from_errno(errno);
  }
#else
  (void)try_unnamed;
#endif
  // Named for as long as it takes to unlink it again.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = random_upload_temp_name();
    int fd =
        ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      util::UniqueFd file(fd);
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return util::IoError::from_errno(errno);
      return file;
    }
    if (errno != EEXIST) return util::IoError::from_errno(errno);
  }
  return util::IoError::from_errno(EEXIST);
}

util::Result<util::UniqueFd, util::IoError> open_anonymous_file() {
  int dir = ::open(temporary_directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return util::IoError::from_errno(errno);
  util::UniqueFd owned(dir);
  return open_anonymous_file(owned.get());
}

}  // namespace quernix::handler
