#pragma once

#include <boost/asio/recycling_allocator.hpp>
#include <memory>
#include <utility>

#include "util/unique_fd.hpp"

namespace quernix::util {

// One file descriptor held by several owners; closed when the last of them is dropped.
// Readers of a shared descriptor must give their offsets (pread, sendfile with an offset):
// the file position is common to all of them. The shared count lives in one of the thread's
// recycled blocks, as a file opened for an answer is most often dropped on the same thread.
class SharedFd {
 public:
  SharedFd() = default;
  // Takes over `fd`; an empty one gives an empty SharedFd.
  SharedFd(
      UniqueFd fd)  // NOLINT(google-explicit-constructor): ownership moves in, as for shared_ptr
      : fd_(fd ? std::allocate_shared<UniqueFd>(boost::asio::recycling_allocator<UniqueFd>(),
                                                std::move(fd))
               : nullptr) {}

  int get() const { return fd_ ? fd_->get() : -1; }
  explicit operator bool() const { return fd_ != nullptr; }
  // How many owners the descriptor has, 0 for an empty SharedFd.
  long owners() const { return fd_.use_count(); }

 private:
  std::shared_ptr<const UniqueFd> fd_;
};

}  // namespace quernix::util
