#pragma once

#include <boost/asio/recycling_allocator.hpp>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "util/unique_fd.hpp"

namespace quernix::util {

// One file descriptor held by several owners; closed when the last of them is dropped.
// Readers of a shared descriptor must give their offsets (pread, sendfile with an offset):
// the file position is common to all of them. The owners may also share the file's first
// bytes as one of them read them, so that a small file answered to many of them is read
// once; those are touched on one thread only. The shared state lives in one of the thread's
// recycled blocks, as a file opened for an answer is most often dropped on the same thread.
class SharedFd {
 public:
  SharedFd() = default;
  // Takes over `fd`; an empty one gives an empty SharedFd.
  SharedFd(
      UniqueFd fd)  // NOLINT(google-explicit-constructor): ownership moves in, as for shared_ptr
      : state_(fd ? std::allocate_shared<State>(boost::asio::recycling_allocator<State>(),
                                                std::move(fd))
                  : nullptr) {}

  int get() const { return state_ ? state_->fd.get() : -1; }
  explicit operator bool() const { return state_ != nullptr; }
  // How many owners the descriptor has, 0 for an empty SharedFd.
  long owners() const { return state_.use_count(); }

  // The file's first bytes as an owner kept them, empty when none did.
  std::string_view kept_bytes() const {
    return state_ ? std::string_view(state_->bytes) : std::string_view();
  }
  // Keeps the file's first bytes, read by this owner, for the others; nothing when some are
  // kept already or there is no memory for them.
  void keep_bytes(std::string_view bytes) const {
    if (!state_ || !state_->bytes.empty()) return;
    try {
      state_->bytes.assign(bytes);
    } catch (const std::bad_alloc&) {
      // The other owners read the file themselves.
    }
  }

 private:
  struct State {
    explicit State(UniqueFd f) : fd(std::move(f)) {}
    UniqueFd fd;
    std::string bytes;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quernix::util
