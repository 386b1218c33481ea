#pragma once

#include <cstddef>

namespace quernix::server {

// Tells from the number of a newly opened descriptor whether the process is close to its
// limit. Descriptors are allocated lowest-free-first, so a descriptor numbered n means that
// all below n are open: past the limit less the reserve, fewer than the reserve are left.
// A low number may still leave few free when higher ones are open (connections end in any
// order); counting the open descriptors tells exactly, at a higher price.
class DescriptorReserve {
 public:
  // Reads the current soft limit of open descriptors.
  explicit DescriptorReserve(std::size_t reserve);

  bool running_low(int fd) const { return fd >= 0 && static_cast<std::size_t>(fd) >= threshold_; }

  // How many more descriptors may be opened before only the reserve is left, counted now:
  // a walk over the process's open descriptors, for a caller that is close to the limit or
  // checks seldom. `open_fd` is any descriptor of the process, for systems that list none.
  std::size_t free_before_reserve(int open_fd) const;

 private:
  std::size_t threshold_;
};

}  // namespace quernix::server
