#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "../platform/scratch.hpp"
#include "platform/forms.hpp"
#include "platform/socket_counts.hpp"
#include "server/limits.hpp"

namespace quernix::server {
namespace {

using namespace std::chrono_literals;

// A connected TCP pair on loopback whose sending end has filled every buffer on the way: the
// receiver has stopped reading.
class StalledPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sender_, 0);
    std::vector<char> data(64 * 1024, 'x');
    while (::send(sender_, data.data(), data.size(), MSG_DONTWAIT) > 0) {
    }
    std::this_thread::sleep_for(50ms);  // let what the receiver window takes settle
  }

  platform::testing::LoopbackPair pair_{16 * 1024};  // a small window fills fast
  const int sender_ = pair_.sender;
  const int receiver_ = pair_.receiver;
};

TEST_F(StalledPair, SendQueueHoldsWhatThePeerHasNotTaken) {
  auto queued = platform::unsent_bytes(sender_);
  if (platform::portable_fallbacks()) {
    EXPECT_FALSE(queued.has_value());  // a queue nobody can read
    return;
  }
  ASSERT_TRUE(queued.has_value());
  EXPECT_GT(*queued, 0u);
}

TEST_F(StalledPair, ExpiresOnlyAfterTheLimitWithoutProgress) {
  int expired = 0;
  Deadline deadline([&] { ++expired; });
  auto start = Clock::now();
  deadline.arm_progress(30s, sender_);
  deadline.check(start + 10s);
  deadline.check(start + 29s);
  EXPECT_EQ(expired, 0);
  deadline.check(start + 31s);
  EXPECT_EQ(expired, 1);
  deadline.check(start + 40s);  // disarmed by its expiry
  EXPECT_EQ(expired, 1);
}

TEST_F(StalledPair, BytesTakenByThePeerPutTheLimitOff) {
  int expired = 0;
  Deadline deadline([&] { ++expired; });
  auto start = Clock::now();
  deadline.arm_progress(30s, sender_);
  std::vector<char> sink(256 * 1024);
  ASSERT_GT(::recv(receiver_, sink.data(), sink.size(), 0), 0);
  std::this_thread::sleep_for(50ms);  // the acknowledgement drains the sender's queue
  deadline.check(start + 20s);        // sees the change: 30 s more from here
  if (platform::portable_fallbacks()) {
    // Without a readable queue the limit is a plain one, counted from the arming.
    EXPECT_EQ(expired, 0);
    deadline.check(start + 31s);
    EXPECT_EQ(expired, 1);
    return;
  }
  deadline.check(start + 45s);
  EXPECT_EQ(expired, 0);
  deadline.check(start + 51s);
  EXPECT_EQ(expired, 1);
}

TEST_F(StalledPair, BytesTakenByThePeerAreTheProgressOfAnAnswer) {
  Deadline deadline([] {});
  auto start = Clock::now();
  deadline.arm(5min);
  deadline.transfer(Deadline::Transfer::answer, sender_, start);
  deadline.check(start);
  deadline.check(start + 3s);
  EXPECT_TRUE(deadline.stalled_since(start + 3s));
  std::vector<char> sink(256 * 1024);
  ASSERT_GT(::recv(receiver_, sink.data(), sink.size(), 0), 0);
  std::this_thread::sleep_for(50ms);  // the acknowledgement reaches the sender
  deadline.check(start + 5s);
  if (platform::portable_fallbacks()) {
    // Without the socket's counts the transfer's progress is its start.
    EXPECT_EQ(deadline.progress_at(), start);
    EXPECT_TRUE(deadline.stalled_since(start + 4s));
  } else {
    EXPECT_EQ(deadline.progress_at(), start + 5s);
    EXPECT_FALSE(deadline.stalled_since(start + 4s));
  }
  deadline.disarm();  // at work on the server's side: not stalled on its client
  EXPECT_FALSE(deadline.stalled_since(start + 10s));
}

TEST_F(StalledPair, ABodyBelowTheFloorEndsOnceItsWindowHasPassedWaitingOnItsClient) {
  int expired = 0;
  Deadline deadline([&] { ++expired; });
  auto start = Clock::now();
  deadline.arm(10min);
  // Nothing more arrives at the receiving end: no byte of the body.
  deadline.transfer(Deadline::Transfer::body, receiver_, start);
  for (int s = 0; s < 60; ++s) deadline.check(start + std::chrono::seconds(s));
  EXPECT_EQ(expired, 0);
  // While the server works on the body (no wait under way) it is not judged.
  deadline.disarm();
  for (int s = 60; s < 90; ++s) deadline.check(start + std::chrono::seconds(s));
  EXPECT_EQ(expired, 0);
  deadline.arm(10min);
  deadline.check(start + 90s);
  if (platform::portable_fallbacks()) {
    // Without the socket's counts there is no floor: only the time limit ends the body.
    EXPECT_EQ(expired, 0);
    EXPECT_EQ(deadline.transfer(), Deadline::Transfer::body);
    return;
  }
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(deadline.transfer(), Deadline::Transfer::none);
}

TEST(Deadline, ANewWaitEndsTheTransfer) {
  Deadline deadline([] {});
  deadline.transfer(Deadline::Transfer::body, -1);
  EXPECT_EQ(deadline.transfer(), Deadline::Transfer::body);
  auto since = deadline.progress_at();
  deadline.transfer(Deadline::Transfer::body, -1, since + 5s);  // the same transfer goes on
  EXPECT_EQ(deadline.progress_at(), since);
  deadline.transfer(Deadline::Transfer::answer, -1, since + 6s);  // the answer after the body
  EXPECT_EQ(deadline.progress_at(), since + 6s);
  deadline.waiting(Deadline::Waiting::next_request);
  EXPECT_EQ(deadline.transfer(), Deadline::Transfer::none);
}

TEST(Deadline, PlainLimitIgnoresTheSocket) {
  int expired = 0;
  Deadline deadline([&] { ++expired; });
  auto start = Clock::now();
  deadline.arm(1s);
  deadline.check(start + 500ms);
  EXPECT_EQ(expired, 0);
  deadline.check(start + 2s);
  EXPECT_EQ(expired, 1);
  deadline.arm(1s);
  deadline.disarm();
  deadline.check(start + 10s);
  EXPECT_EQ(expired, 1);
}

// A wait for the client that lasts tells the connection once that it is idle, whatever the
// wait is for; a wait that ends at once, or no wait, tells nothing; each new wait tells anew.
TEST(Deadline, AWaitThatLastsTellsTheConnectionOnce) {
  int told = 0;
  Deadline deadline([] {});
  deadline.on_idle([&] { ++told; });
  auto start = Clock::now();
  deadline.check(start + 10s);  // no wait yet
  EXPECT_EQ(told, 0);
  deadline.waiting(Deadline::Waiting::next_request, start);
  deadline.check(start + 10ms);
  EXPECT_EQ(told, 0);
  deadline.check(start + 1s);
  deadline.check(start + 2s);
  EXPECT_EQ(told, 1);
  deadline.waiting(Deadline::Waiting::head, start + 3s);
  deadline.check(start + 4s);
  EXPECT_EQ(told, 2);
  deadline.waiting(Deadline::Waiting::none, start + 5s);
  deadline.check(start + 10s);
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace quernix::server
