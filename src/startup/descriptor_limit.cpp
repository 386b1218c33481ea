#include "startup/descriptor_limit.hpp"

#include <sys/resource.h>

namespace quernix::startup {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
#if defined(__APPLE__)
  // macOS refuses values above OPEN_MAX for the soft limit.
  if (limit.rlim_cur > OPEN_MAX) limit.rlim_cur = OPEN_MAX;
#endif
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quernix::startup
