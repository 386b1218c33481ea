/*
 * Turns the soft descriptor limit into one threshold, set at construction, that descriptor numbers
 * and counts are compared with.
 */
#include "server/descriptor_reserve.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

#include "platform/descriptors.hpp"

namespace quernix::server {

DescriptorReserve::DescriptorReserve(std::size_t reserve)
    : threshold_(std::numeric_limits<std::size_t>::max()) {
  rlimit limit{};
  // An unknown or unlimited limit leaves the maximum, which free_before_reserve returns without
  // counting.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  // A limit of 100 with a reserve of 64 gives 100 - 25 = 75.
  auto open_max = static_cast<std::size_t>(limit.rlim_cur);
  // A tiny limit keeps most of its descriptors for connections.
  threshold_ = open_max - std::min(reserve, open_max / 4);
}

std::size_t DescriptorReserve::free_before_reserve(int open_fd) const {
  if (threshold_ == std::numeric_limits<std::size_t>::max()) return threshold_;
  std::size_t open = platform::open_descriptors(open_fd);
  return open < threshold_ ? threshold_ - open : 0;
}

}  // namespace quernix::server
