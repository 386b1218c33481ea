#pragma once

#include <cstddef>

namespace quernix::http {

// Tells from the number of a newly opened descriptor whether the process is close to its
// limit. Descriptors are allocated lowest-free-first, so a descriptor numbered n means that
// all below n are open: past the limit less the reserve, fewer than the reserve are left.
// A low number may still leave few free when higher ones are open; a failed accept catches
// that case.
class DescriptorReserve {
 public:
  // Reads the current soft limit of open descriptors.
  explicit DescriptorReserve(std::size_t reserve);

  bool running_low(int fd) const { return fd >= 0 && static_cast<std::size_t>(fd) >= threshold_; }

 private:
  std::size_t threshold_;
};

}  // namespace quernix::http
