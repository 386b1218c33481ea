#include "startup/descriptor_limit.hpp"

#include <sys/resource.h>

#include "platform/descriptors.hpp"

namespace quernix::startup {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = static_cast<rlim_t>(platform::soft_limit_ceiling(limit.rlim_max));
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quernix::startup
