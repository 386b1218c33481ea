#include "server/frame_budget.hpp"

#include <gtest/gtest.h>

namespace quernix::server {
namespace {

using std::chrono::milliseconds;

TEST(FrameBudget, ABurstThenTheSteadyRate) {
  Clock::time_point t0{};
  FrameBudget budget(10, 100, t0);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(budget.take(t0)) << i;
  EXPECT_FALSE(budget.take(t0));
  // 100 a second: one more every 10 ms, and no more than that.
  EXPECT_FALSE(budget.take(t0 + milliseconds(5)));
  EXPECT_TRUE(budget.take(t0 + milliseconds(15)));
  EXPECT_FALSE(budget.take(t0 + milliseconds(16)));
  // A long quiet time refills the burst, never more.
  Clock::time_point later = t0 + std::chrono::seconds(60);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(budget.take(later)) << i;
  EXPECT_FALSE(budget.take(later));
}

}  // namespace
}  // namespace quernix::server
