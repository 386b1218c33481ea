#include "server/transfer_meter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace quernix::server {
namespace {

using namespace std::chrono_literals;
using Clock = TransferMeter::Clock;

// A transfer sampled once a second for `seconds`, moving `rate(second)` bytes in each second;
// gives the first second at which it is below the floor, or -1.
template <class Rate>
int first_below_floor(int seconds, Rate rate) {
  TransferMeter meter;
  auto start = Clock::time_point{} + 1000h;
  std::uint64_t total = 0;
  for (int s = 0; s <= seconds; ++s) {
    if (s > 0) total += rate(s);
    meter.sample(start + std::chrono::seconds(s), total);
    if (meter.below_floor()) return s;
  }
  return -1;
}

TEST(TransferMeter, JudgesTheAverageOfTheLastMinuteOnceAMinuteHasPassed) {
  struct Case {
    const char* name;
    std::uint64_t bytes_per_second;
    int below_at;
  };
  const std::vector<Case> cases = {
      {"nothing at all", 0, 60},
      {"just under the floor", 1000, 60},
      {"at the floor", 1024, -1},
      {"a slow but real reader", 10 * 1024, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_below_floor(200, [&](int) { return c.bytes_per_second; }), c.below_at)
        << c.name;
  }
}

TEST(TransferMeter, TheWindowSlides) {
  // A burst at the start carries the first minute; once it has left the window the transfer,
  // silent since, is below the floor.
  EXPECT_EQ(first_below_floor(200, [](int s) { return s <= 5 ? 100'000u : 0u; }), 70);
  // Fast for two minutes, then stopped: ended about a minute after it stopped.
  int stopped = first_below_floor(400, [](int s) { return s <= 120 ? 50'000u : 0u; });
  EXPECT_GE(stopped, 170);
  EXPECT_LE(stopped, 190);
  // Bursts every 20 s, each enough for the 20 s around it, keep a transfer going.
  EXPECT_EQ(first_below_floor(300, [](int s) { return s % 20 == 0 ? 25'000u : 0u; }), -1);
}

TEST(TransferMeter, ProgressIsWhenTheCountLastGrew) {
  TransferMeter meter;
  auto start = Clock::time_point{} + 1000h;
  EXPECT_FALSE(meter.sampled());
  EXPECT_FALSE(meter.sample(start, 5000));  // the first sample only sets where counting starts
  EXPECT_TRUE(meter.sampled());
  EXPECT_EQ(meter.progress_at(), start);
  EXPECT_TRUE(meter.sample(start + 1s, 5001));
  EXPECT_FALSE(meter.sample(start + 2s, 5001));
  EXPECT_FALSE(meter.sample(start + 30s, 5001));
  EXPECT_EQ(meter.progress_at(), start + 1s);
  meter.reset();
  EXPECT_FALSE(meter.sampled());
}

TEST(TransferMeter, ALateSampleCoversTheStepsItMissed) {
  // The loop was held up for 50 s: the steps it missed count as having moved nothing since.
  TransferMeter meter;
  auto start = Clock::time_point{} + 1000h;
  meter.sample(start, 0);
  meter.sample(start + 5s, 1'000'000);
  meter.sample(start + 55s, 1'000'000);
  EXPECT_FALSE(meter.below_floor());
  meter.sample(start + 61s, 1'000'000);
  EXPECT_FALSE(meter.below_floor());  // the million of the first seconds is in the window
  meter.sample(start + 71s, 1'000'000);
  EXPECT_TRUE(meter.below_floor());
}

}  // namespace
}  // namespace quernix::server
