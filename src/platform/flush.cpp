#include "platform/flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quernix::platform {

int flush_file(int fd) {
#if defined(F_FULLFSYNC)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
    // Some file systems have no full flush; fsync is then the most there is.
#endif
  return ::fsync(fd) == 0 ? 0 : errno;
}

int flush_directory(int fd) {
  int err = flush_file(fd);
  return err == EINVAL ? 0 : err;
}

}  // namespace quernix::platform
