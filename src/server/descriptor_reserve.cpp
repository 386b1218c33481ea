#include "server/descriptor_reserve.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace quernix::server {

namespace {

// The number of open descriptors, where the system lists them.
std::optional<std::size_t> open_descriptors() {
#if defined(__linux__)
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

// The lowest free descriptor (all below it are open), found by duplicating `open_fd`.
std::size_t lowest_free(int open_fd) {
  int fd = ::fcntl(open_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::numeric_limits<std::size_t>::max();
  ::close(fd);
  return static_cast<std::size_t>(fd);
}

}  // namespace

DescriptorReserve::DescriptorReserve(std::size_t reserve)
    : threshold_(std::numeric_limits<std::size_t>::max()) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  auto open_max = static_cast<std::size_t>(limit.rlim_cur);
  // A tiny limit keeps most of its descriptors for connections.
  threshold_ = open_max - std::min(reserve, open_max / 4);
}

std::size_t DescriptorReserve::free_before_reserve(int open_fd) const {
  if (threshold_ == std::numeric_limits<std::size_t>::max()) return threshold_;
  // Without a list, the lowest free descriptor gives at least how many are open.
  std::optional<std::size_t> listed = open_descriptors();
  std::size_t open = listed ? *listed : lowest_free(open_fd);
  return open < threshold_ ? threshold_ - open : 0;
}

}  // namespace quernix::server
