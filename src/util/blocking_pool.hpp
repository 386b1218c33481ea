#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <list>
#include <optional>
#include <type_traits>
#include <utility>

namespace quernix::util {

// Threads for file work that may block for long: flushes to disk, reading a large directory.
// The event loops hand such work here and go on serving their other connections.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads) : pool_(threads) {}
  // Waits for the jobs in progress; none is started after.
  ~BlockingPool() { pool_.join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  boost::asio::thread_pool pool_;
};

// One event loop's way onto the pool: at most `limit` of its jobs are queued or running there
// at a time, and later ones wait here, in the order they came, so that the pool's queue stays
// bounded whatever the clients ask. Used on its event loop's thread only.
class BlockingLane {
 public:
  BlockingLane(BlockingPool& pool, std::size_t limit) : pool_(pool), limit_(limit) {}
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

  // Runs `job` on the pool and resumes the caller on its own executor with what it returned
  // (or rethrows what it threw). The job must not touch anything of the event loop's.
  template <class Job>
  boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job);

  std::size_t in_flight() const { return in_flight_; }

 private:
  // A caller waiting for a slot, on a timer that never expires and is cancelled when its turn
  // comes.
  struct Waiter {
    boost::asio::steady_timer timer;
    bool handed = false;
  };

  boost::asio::awaitable<void> take_slot();
  void release_slot();

  BlockingPool& pool_;
  std::size_t limit_;
  std::size_t in_flight_ = 0;
  std::list<Waiter*> waiting_;
};

// Runs `job` through `lane`, or right here where there is none (outside a worker).
template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> run_blocking(BlockingLane* lane, Job job) {
  if (lane == nullptr) co_return job();
  co_return co_await lane->run(std::move(job));
}

template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> BlockingLane::run(Job job) {
  namespace asio = boost::asio;
  using Value = std::invoke_result_t<Job&>;
  using Stored = std::conditional_t<std::is_void_v<Value>, bool, Value>;
  co_await take_slot();
  auto executor = co_await asio::this_coro::executor;
  std::optional<Stored> value;
  std::exception_ptr thrown;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto resume) {
        // The caller's loop is kept running while the job is away.
        auto work = asio::make_work_guard(executor);
        asio::post(pool_.executor(), [&, resume = std::move(resume), work]() mutable {
          try {
            if constexpr (std::is_void_v<Value>) {
              job();
              value.emplace(true);
            } else {
              value.emplace(job());
            }
          } catch (...) {
            thrown = std::current_exception();
          }
          // Back on the caller's own executor.
          asio::post(std::move(resume));
        });
      },
      asio::use_awaitable);
  release_slot();
  if (thrown) std::rethrow_exception(thrown);
  if constexpr (!std::is_void_v<Value>) co_return std::move(*value);
}

}  // namespace quernix::util
