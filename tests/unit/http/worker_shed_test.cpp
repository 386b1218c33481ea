#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/worker.hpp"

namespace quernix::http {
namespace {

using Waiting = Deadline::Waiting;

// A connection stand-in: records whether the worker closed it.
struct Watched {
  bool closed = false;
  Deadline deadline{[this] { closed = true; }};
};

struct Case {
  Waiting waiting;
  int since_seconds_ago;
};

// Which of the connections, given as (what it waits for, since how long), the worker closes
// when asked for `count`: a string of 'x' (closed) and '.' (kept).
std::string closed_after_shedding(const std::vector<Case>& cases, std::size_t count,
                                  std::size_t expect_closed, int waited_at_least = -1) {
  util::BlockingPool pool(1);
  Worker worker(pool);
  std::vector<std::unique_ptr<Watched>> connections;
  auto now = Clock::now();
  for (const Case& c : cases) {
    auto& watched = connections.emplace_back(std::make_unique<Watched>());
    worker.watch(watched->deadline);
    watched->deadline.waiting(c.waiting, now - std::chrono::seconds(c.since_seconds_ago));
  }
  auto since =
      waited_at_least < 0 ? Clock::time_point::max() : now - std::chrono::seconds(waited_at_least);
  EXPECT_EQ(worker.shed(count, since), expect_closed);
  std::string out;
  for (const auto& watched : connections) out += watched->closed ? 'x' : '.';
  return out;
}

TEST(WorkerShed, ClosesThoseWaitingLongestForTheirClientFirst) {
  std::vector<Case> cases = {
      {Waiting::head, 3},  {Waiting::none, 50}, {Waiting::next_request, 9},
      {Waiting::head, 20}, {Waiting::none, 40}, {Waiting::next_request, 1},
  };
  EXPECT_EQ(closed_after_shedding(cases, 1, 1), "...x..");
  EXPECT_EQ(closed_after_shedding(cases, 2, 2), "..xx..");
  EXPECT_EQ(closed_after_shedding(cases, 3, 3), "x.xx..");
}

TEST(WorkerShed, WithAMinimumWaitSparesThoseThatWaitedLess) {
  std::vector<Case> cases = {
      {Waiting::head, 3}, {Waiting::next_request, 12}, {Waiting::head, 20}, {Waiting::head, 10}};
  EXPECT_EQ(closed_after_shedding(cases, 16, 3, 10), ".xxx");
  EXPECT_EQ(closed_after_shedding(cases, 1, 1, 10), "..x.");
  EXPECT_EQ(closed_after_shedding(cases, 16, 0, 30), "....");
}

TEST(WorkerShed, NeverClosesConnectionsAtWorkAndSaysHowManyItClosed) {
  std::vector<Case> cases = {
      {Waiting::none, 50}, {Waiting::head, 2}, {Waiting::none, 40}, {Waiting::next_request, 1}};
  EXPECT_EQ(closed_after_shedding(cases, 16, 2), ".x.x");
  EXPECT_EQ(closed_after_shedding({{Waiting::none, 5}}, 4, 0), ".");
}

TEST(WorkerShed, AClosedConnectionIsNotCountedAgain) {
  util::BlockingPool pool(1);
  Worker worker(pool);
  Watched a, b;
  worker.watch(a.deadline);
  worker.watch(b.deadline);
  a.deadline.waiting(Waiting::head, Clock::now() - std::chrono::seconds(5));
  b.deadline.waiting(Waiting::next_request, Clock::now());
  EXPECT_EQ(worker.shed(1), 1u);
  EXPECT_TRUE(a.closed);
  // The first is still closing (its descriptor goes once its completions run): the next
  // request for room must take another connection.
  EXPECT_EQ(worker.shed(1), 1u);
  EXPECT_TRUE(b.closed);
  EXPECT_EQ(worker.shed(1), 0u);
}

}  // namespace
}  // namespace quernix::http
