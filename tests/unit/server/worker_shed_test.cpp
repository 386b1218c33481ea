#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/limits.hpp"
#include "server/worker.hpp"

namespace quernix::server {
namespace {

using Waiting = Deadline::Waiting;

// A connection stand-in: records whether the worker closed it.
struct Watched {
  bool closed = false;
  Deadline deadline{[this] { closed = true; }};
};

using Transfer = Deadline::Transfer;

// A connection that waits for its client, or one in a transfer (then `since_seconds_ago` is
// its last progress: no socket is metered here, so that is when the transfer began), waiting
// on its socket (armed) or at work on the server's side.
struct Case {
  Waiting waiting;
  int since_seconds_ago;
  Transfer transfer = Transfer::none;
  bool armed = true;
};

// Which of the connections the worker closes when asked for `count`: a string of 'x'
// (closed) and '.' (kept).
std::string closed_after_shedding(const std::vector<Case>& cases, std::size_t count,
                                  std::size_t expect_closed, int waited_at_least = -1,
                                  int stalled_at_least = -1) {
  util::BlockingPool pool(1);
  Worker worker(pool);
  std::vector<std::unique_ptr<Watched>> connections;
  auto now = Clock::now();
  for (const Case& c : cases) {
    auto& watched = connections.emplace_back(std::make_unique<Watched>());
    worker.watch(watched->deadline);
    auto since = now - std::chrono::seconds(c.since_seconds_ago);
    watched->deadline.waiting(c.waiting, since);
    if (c.transfer != Transfer::none) watched->deadline.transfer(c.transfer, -1, since);
    if (c.armed) watched->deadline.arm(std::chrono::seconds(30));
  }
  auto ago = [&](int seconds) {
    return seconds < 0 ? Clock::time_point::max() : now - std::chrono::seconds(seconds);
  };
  auto stalled = stalled_at_least < 0 ? Clock::time_point::min() : ago(stalled_at_least);
  EXPECT_EQ(worker.shed(count, ago(waited_at_least), stalled), expect_closed);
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

TEST(WorkerShed, ThenTransfersStalledLongEnoughLongestWithoutProgressFirst) {
  std::vector<Case> cases = {
      {Waiting::none, 30, Transfer::answer},      {Waiting::head, 5},
      {Waiting::none, 12, Transfer::body},        {Waiting::none, 9, Transfer::answer},
      {Waiting::none, 50, Transfer::body, false}, {Waiting::next_request, 2},
      {Waiting::none, 20, Transfer::answer},
  };
  // Those waiting for their client first, however long the transfers have stalled.
  EXPECT_EQ(closed_after_shedding(cases, 2, 2, 0, 10), ".x...x.");
  EXPECT_EQ(closed_after_shedding(cases, 3, 3, 0, 10), "xx...x.");
  EXPECT_EQ(closed_after_shedding(cases, 4, 4, 0, 10), "xx...xx");
  // Only transfers stalled for the least (not the one at 9 s), and never one the server is
  // working on (the body not waiting on its socket).
  EXPECT_EQ(closed_after_shedding(cases, 16, 5, 0, 10), "xxx..xx");
  EXPECT_EQ(closed_after_shedding(cases, 16, 3, 3, 15), "xx....x");
  // Without a least stall given, no transfer is closed.
  EXPECT_EQ(closed_after_shedding(cases, 16, 2, 0), ".x...x.");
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
  // Nor is a transfer that was closed.
  Watched c;
  worker.watch(c.deadline);
  c.deadline.transfer(Transfer::answer, -1, Clock::now() - std::chrono::seconds(20));
  c.deadline.arm(std::chrono::seconds(30));
  auto stalled = Clock::now() - std::chrono::seconds(10);
  EXPECT_EQ(worker.shed(1, Clock::time_point::max(), stalled), 1u);
  EXPECT_TRUE(c.closed);
  EXPECT_EQ(worker.shed(1, Clock::time_point::max(), stalled), 0u);
}

}  // namespace
}  // namespace quernix::server
