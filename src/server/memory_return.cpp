#include "server/memory_return.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quernix::server {

namespace {

// How often the connections are counted.
constexpr auto kCheck = std::chrono::seconds(1);
// The least fall in connections worth a return: below it, what they held is little, and the
// next connections would fault the same pages back in.
constexpr std::size_t kCrowd = 256;

// Hands the allocator's free pages back to the system, in every arena (some milliseconds for
// tens of megabytes); where the allocator has no such call, freed memory stays with it.
void return_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace

boost::asio::awaitable<void> return_memory_after_crowds(
    std::span<const std::unique_ptr<Worker>> workers) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::size_t highest = 0;
  for (;;) {
    timer.expires_after(kCheck);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    std::size_t now = 0;
    for (const auto& worker : workers) now += worker->connections();
    highest = std::max(highest, now);
    if (highest - now >= kCrowd && now <= highest / 2) {
      // It walks every arena under its lock: off the loop, like other work that takes long.
      co_await workers.front()->blocking().run(return_free_memory);
      highest = now;
    }
  }
}

}  // namespace quernix::server
