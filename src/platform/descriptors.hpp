#pragma once

#include <cstddef>
#include <cstdint>

namespace quernix::platform {

// How many descriptors the process has open: counted in /proc/self/fd where the system lists
// them, else the lowest free descriptor, found by duplicating `open_fd` (all below it are
// open, so it is a lower bound). The largest size_t when neither can be read.
std::size_t open_descriptors(int open_fd);

// The highest soft limit of open descriptors the system accepts below the hard limit `hard`:
// the hard limit itself, or OPEN_MAX where <limits.h> defines it and the hard limit is above.
std::uint64_t soft_limit_ceiling(std::uint64_t hard);

}  // namespace quernix::platform
