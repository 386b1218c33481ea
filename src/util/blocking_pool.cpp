#include "util/blocking_pool.hpp"

namespace quernix::util {

void BlockingLane::release_slot() {
  if (waiting_.empty()) {
    --in_flight_;
    return;
  }
  // The slot passes straight to the next job: in_flight_ stays as it is.
  std::unique_ptr<Pending> next = std::move(waiting_.front());
  waiting_.pop_front();
  next->start();
}

}  // namespace quernix::util
