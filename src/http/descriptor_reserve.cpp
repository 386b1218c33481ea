#include "http/descriptor_reserve.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace quernix::http {

DescriptorReserve::DescriptorReserve(std::size_t reserve)
    : threshold_(std::numeric_limits<std::size_t>::max()) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  auto open_max = static_cast<std::size_t>(limit.rlim_cur);
  // A tiny limit keeps most of its descriptors for connections.
  threshold_ = open_max - std::min(reserve, open_max / 4);
}

}  // namespace quernix::http
