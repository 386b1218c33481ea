#include "util/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quernix::util {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(BlockingLane, JobRunsOffTheLoopAndTheCallerResumesOnIt) {
  BlockingPool pool(1);
  BlockingLane lane(pool, 2, 0);
  asio::io_context loop;
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id job_thread, resumed_thread;
  int value = 0;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        value = co_await lane.run([&] {
          job_thread = std::this_thread::get_id();
          return 42;
        });
        resumed_thread = std::this_thread::get_id();
      },
      asio::detached);
  loop.run();
  EXPECT_EQ(value, 42);
  EXPECT_NE(job_thread, loop_thread);
  EXPECT_EQ(resumed_thread, loop_thread);
  EXPECT_EQ(lane.in_flight(), 0u);
}

// While jobs wait on a slow disk, the loop goes on with other work; no more than the lane's
// limit are on the pool at once, however many threads it has, and the rest wait their turn
// in the order they came (seen exactly where one runs at a time).
TEST(BlockingLane, HoldsItsLimitAndKeepsTheOrder) {
  for (int limit : {1, 2}) {
    BlockingPool pool(4);
    BlockingLane lane(pool, static_cast<std::size_t>(limit), 0);
    asio::io_context loop;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<int> started;
    std::mutex started_lock;
    int loop_turns = 0;
    for (int i = 0; i < 6; ++i) {
      asio::co_spawn(
          loop,
          [&, i]() -> asio::awaitable<void> {
            co_await lane.run([&, i] {
              {
                std::lock_guard lock(started_lock);
                started.push_back(i);
              }
              int now = ++running;
              int seen = most.load();
              while (now > seen && !most.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::sleep_for(20ms);
              --running;
            });
          },
          asio::detached);
    }
    asio::steady_timer ticker(loop);
    std::function<void()> tick = [&] {
      ++loop_turns;
      if (lane.in_flight() == 0) return;
      ticker.expires_after(5ms);
      ticker.async_wait([&](const boost::system::error_code&) { tick(); });
    };
    asio::post(loop, tick);
    loop.run();
    EXPECT_EQ(most.load(), limit);
    ASSERT_EQ(started.size(), 6u);
    if (limit == 1) {
      EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
    EXPECT_GT(loop_turns, 5) << "the loop waited for the jobs";
    EXPECT_EQ(lane.in_flight(), 0u);
    EXPECT_EQ(lane.waiting(), 0u);
  }
}

TEST(BlockingLane, WhatTheJobThrowsReachesTheCallerAndFreesTheSlot) {
  BlockingPool pool(1);
  BlockingLane lane(pool, 1, 0);
  asio::io_context loop;
  std::string caught;
  bool second_ran = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        try {
          co_await lane.run([]() -> int { throw std::runtime_error("disk on fire"); });
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
        co_await lane.run([&] { second_ran = true; });
      },
      asio::detached);
  loop.run();
  EXPECT_EQ(caught, "disk on fire");
  EXPECT_TRUE(second_ran);
}

// Slots for long work the loop does itself: at most the limit at once, each given back once,
// also when it is moved or replaced.
TEST(BlockingLane, LocalSlotsHoldTheirLimitAndAreGivenBackOnce) {
  BlockingPool pool(1);
  BlockingLane lane(pool, 1, 2);
  BlockingLane::LocalSlot a = lane.try_take_local();
  BlockingLane::LocalSlot b = lane.try_take_local();
  BlockingLane::LocalSlot none = lane.try_take_local();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(none);
  EXPECT_EQ(lane.local_taken(), 2u);

  BlockingLane::LocalSlot moved = std::move(a);  // the slot goes with the move, not twice
  EXPECT_EQ(lane.local_taken(), 2u);
  moved = BlockingLane::LocalSlot();  // dropped by assignment
  EXPECT_EQ(lane.local_taken(), 1u);
  {
    BlockingLane::LocalSlot again = lane.try_take_local();
    EXPECT_TRUE(again);
    EXPECT_EQ(lane.local_taken(), 2u);
  }
  EXPECT_EQ(lane.local_taken(), 1u);
  b = lane.try_take_local();  // the old one is given back as the new one is taken
  EXPECT_EQ(lane.local_taken(), 1u);
}

TEST(BlockingLane, WithoutAPoolTheJobRunsHereAndNoLocalSlotIsFree) {
  asio::io_context loop;
  util::BlockingLane lane;
  std::thread::id job_thread;
  int value = 0;
  bool caught = false;
  asio::co_spawn(
      loop,
      [&]() -> asio::awaitable<void> {
        co_await lane.run([&] { job_thread = std::this_thread::get_id(); });
        value = co_await lane.run([] { return 7; });
        try {
          co_await lane.run([]() -> int { throw std::runtime_error("no"); });
        } catch (const std::runtime_error&) {
          caught = true;
        }
      },
      asio::detached);
  loop.run();
  EXPECT_EQ(job_thread, std::this_thread::get_id());
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(caught);
  EXPECT_FALSE(lane.try_take_local());
}

}  // namespace
}  // namespace quernix::util
