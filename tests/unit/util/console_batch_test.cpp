#include "util/console_batch.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quernix::util {
namespace {

// Both ends of a socket pair that keeps the bounds of each write: one write, one message.
class Writes {
 public:
  Writes() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0); }
  ~Writes() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  // Every write made so far, in order.
  std::vector<std::string> taken() {
    std::vector<std::string> writes;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fds_[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      writes.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return writes;
  }

 private:
  int fds_[2] = {-1, -1};
};

std::string line(char c, std::size_t size) {
  return std::string(size - 1, c) + "\n";
}

TEST(ConsoleBatch, WithoutAWorkerEachLineGoesAtOnce) {
  Writes out;
  ConsoleBatch batch;
  batch.add(out.fd(), "one\n");
  batch.add(out.fd(), "two\n");
  EXPECT_EQ(out.taken(), (std::vector<std::string>{"one\n", "two\n"}));
}

TEST(ConsoleBatch, ThePassLinesGoOutTogetherWhenThePassEnds) {
  Writes out;
  int asked = 0;
  ConsoleBatch batch([&] { ++asked; });
  batch.add(out.fd(), "one\n");
  batch.add(out.fd(), "two\n");
  EXPECT_EQ(asked, 1);  // one end of pass arranged, whatever the line count
  EXPECT_TRUE(out.taken().empty());
  batch.flush();
  EXPECT_EQ(out.taken(), (std::vector<std::string>{"one\ntwo\n"}));
  batch.add(out.fd(), "three\n");
  EXPECT_EQ(asked, 2);  // the next pass's first line arranges its end again
  batch.flush();
  EXPECT_EQ(out.taken(), (std::vector<std::string>{"three\n"}));
}

TEST(ConsoleBatch, WritesAreCutAtLineEndsWithinWhatAPipeTakesWhole) {
  Writes out;
  ConsoleBatch batch([] {});
  std::string expected;
  for (char c : std::string("abcdefgh")) {
    std::string text = line(c, 1500);
    expected += text;
    batch.add(out.fd(), text);
  }
  std::string alone = line('L', 9000);  // longer than one atomic write: it goes by itself
  expected += alone;
  batch.add(out.fd(), alone);
  batch.add(out.fd(), "tail\n");
  expected += "tail\n";
  batch.flush();
  std::vector<std::string> writes = out.taken();
  std::string joined;
  for (const std::string& write : writes) {
    ASSERT_FALSE(write.empty());
    EXPECT_EQ(write.back(), '\n');
    if (write != alone) {
      EXPECT_LE(write.size(), ConsoleBatch::kAtomicWrite);
    }
    joined += write;
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(writes.size(), 6u);  // 2 + 2 + 2 + 2 lines of 1,500, the long one, the tail
}

TEST(ConsoleBatch, LinesForAnotherDescriptorSendThosePendingFirst) {
  Writes out;
  Writes err;
  ConsoleBatch batch([] {});
  batch.add(out.fd(), "first\n");
  batch.add(err.fd(), "second\n");
  EXPECT_EQ(out.taken(), (std::vector<std::string>{"first\n"}));
  batch.flush();
  EXPECT_EQ(err.taken(), (std::vector<std::string>{"second\n"}));
}

}  // namespace
}  // namespace quernix::util
