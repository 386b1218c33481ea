#include "util/blocking_pool.hpp"

#include <boost/asio/as_tuple.hpp>

namespace quernix::util {

namespace asio = boost::asio;

asio::awaitable<void> BlockingLane::take_slot() {
  if (in_flight_ < limit_) {
    ++in_flight_;
    co_return;
  }
  Waiter waiter{asio::steady_timer(co_await asio::this_coro::executor,
                                   asio::steady_timer::time_point::max())};
  auto place = waiting_.insert(waiting_.end(), &waiter);
  // A caller whose coroutine is dropped while it waits leaves the line.
  struct Leave {
    std::list<Waiter*>& line;
    std::list<Waiter*>::iterator place;
    const Waiter& waiter;
    ~Leave() {
      if (!waiter.handed) line.erase(place);
    }
  } leave{waiting_, place, waiter};
  // Only release_slot cancels the timer, and it hands the slot over as it does.
  while (!waiter.handed) co_await waiter.timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void BlockingLane::release_slot() {
  if (waiting_.empty()) {
    --in_flight_;
    return;
  }
  // The slot passes straight to the next caller: in_flight_ stays as it is.
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->handed = true;
  next->timer.cancel();
}

}  // namespace quernix::util
