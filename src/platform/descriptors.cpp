#include "platform/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>

#include "platform/linux_forms.hpp"

namespace quernix::platform {

namespace {

std::size_t lowest_free(int open_fd) {
  int fd = ::fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::numeric_limits<std::size_t>::max();
  ::close(fd);
  return static_cast<std::size_t>(fd);
}

std::optional<std::size_t> listed_descriptors() {
#if QUERNIX_LINUX_FORMS
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the listing's own descriptor
#else
  return std::nullopt;
#endif
}

}  // namespace

std::size_t open_descriptors(int open_fd) {
  std::optional<std::size_t> listed = listed_descriptors();
  return listed ? *listed : lowest_free(open_fd);
}

std::uint64_t soft_limit_ceiling(std::uint64_t hard) {
#if defined(OPEN_MAX)
  // Such a system (macOS) refuses a soft limit above OPEN_MAX.
  return std::min<std::uint64_t>(hard, OPEN_MAX);
#else
  return hard;
#endif
}

}  // namespace quernix::platform
