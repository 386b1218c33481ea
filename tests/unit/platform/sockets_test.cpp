/*
 * Tests sending over real loopback connections: pieces of a file, a head with more to follow, and
 * the counts a socket keeps. Bytes go in at pair.sender and are read back at pair.receiver to
 * compare them. Where the system cannot tell the counts, the tests expect empty optionals instead
 * of numbers.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/file_send.hpp"
#include "platform/forms.hpp"
#include "platform/socket_counts.hpp"
#include "scratch.hpp"

namespace quernix::platform {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackPair;

class SendFile : public testing::ScratchDir {};

TEST_F(SendFile, APieceOfTheFileArrivesWhole) {
  const std::string content = std::string(100 * 1024, 'a') + "middle" + std::string(100, 'z');
  int file = file_with("body", content);
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::size_t length;
    std::size_t expected;  // bytes sent by one call
  };
  // The file has 102400 + 6 + 100 = 102506 bytes. Offset 102400 with length 6 gives "middle";
  // offset 102456 with length 1000 is cut to the last 50; offset 102506 gives 0.
  const Case cases[] = {
      {"from the start", 0, 10, 10},
      {"from the middle", 100 * 1024, 6, 6},
      {"to past the end", content.size() - 50, 1000, 50},
      {"at the end", content.size(), 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPair pair;
    ssize_t sent = send_file_piece(pair.sender, file, c.offset, c.length);
    ASSERT_EQ(sent, static_cast<ssize_t>(c.expected));
    EXPECT_EQ(pair.receive(c.expected), content.substr(c.offset, c.expected));
  }
  ::close(file);
}

TEST_F(SendFile, ALargePieceArrivesInOrderOverCalls) {
  std::string content(1024 * 1024, '\0');
  // The pattern repeats after 23 bytes, which divides no power of two, so a piece misplaced by a
  // whole block shows.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  int file = file_with("body", content);
  LoopbackPair pair;
  // A megabyte may not fit in the socket buffers, so a blocking send needs someone reading at the
  // same time.
  std::thread reader([&] { EXPECT_EQ(pair.receive(content.size()), content); });
  std::uint64_t offset = 0;
  while (offset < content.size()) {
    // One call may send less than asked; the next starts where it ended.
    ssize_t sent = send_file_piece(pair.sender, file, offset, content.size() - offset);
    ASSERT_GT(sent, 0);
    offset += static_cast<std::uint64_t>(sent);
  }
  reader.join();
  ::close(file);
}

TEST(SendMoreFollows, TheHeadArrivesBeforeWhatFollows) {
  LoopbackPair pair;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  ASSERT_EQ(send_more_follows(pair.sender, head.data(), head.size()),
            static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::send(pair.sender, "body", 4, 0), 4);
  EXPECT_EQ(pair.receive(head.size() + 4), head + "body");
}

TEST(SendMoreFollows, AClosedPeerIsAnErrorNotASignal) {
  LoopbackPair pair;
  ::shutdown(pair.sender, SHUT_WR);
  // The sender's own writing side is shut, so the failure needs no timing. An unhandled SIGPIPE
  // would end the test process here.
  EXPECT_EQ(send_more_follows(pair.sender, "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

// Waits, a bounded number of times, until the peer has acknowledged everything sent.
std::optional<std::size_t> settled_unsent(int socket) {
  std::optional<std::size_t> unsent = unsent_bytes(socket);
  // At most 200 waits of 5 ms, about a second. An empty reading ends it at once, and the last
  // reading is returned even if bytes remain.
  for (int i = 0; i < 200 && unsent && *unsent > 0; ++i) {
    std::this_thread::sleep_for(5ms);
    unsent = unsent_bytes(socket);
  }
  return unsent;
}

TEST(SocketCounts, WhatThePeerTookAndSent) {
  LoopbackPair pair;
  const std::string out(5000, 'o');
  ASSERT_EQ(::send(pair.sender, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  ASSERT_EQ(::send(pair.receiver, "answer", 6, 0), 6);
  ASSERT_EQ(pair.receive(out.size()), out);
  char in[6];
  ASSERT_EQ(::recv(pair.sender, in, sizeof in, MSG_WAITALL), 6);
  // The peer's read does not mean its acknowledgement has arrived, so the totals are taken only
  // after this wait.
  std::optional<std::size_t> unsent = settled_unsent(pair.sender);
  std::optional<TcpTotals> totals = tcp_totals(pair.sender);
  if (portable_fallbacks()) {
    // The neutral answers: nothing known, so nothing is judged by them.
    EXPECT_FALSE(unsent.has_value());
    EXPECT_FALSE(totals.has_value());
    return;
  }
  ASSERT_TRUE(unsent.has_value());
  EXPECT_EQ(*unsent, 0u);
  ASSERT_TRUE(totals.has_value());
  // Payload bytes alone count: 5000 out and 6 in, with nothing added for the handshake.
  EXPECT_EQ(totals->acknowledged, out.size());
  EXPECT_EQ(totals->received, 6u);
}

TEST(SocketCounts, NoSocketTellsNothing) {
  EXPECT_FALSE(unsent_bytes(-1).has_value());
  EXPECT_FALSE(tcp_totals(-1).has_value());
}

}  // namespace
}  // namespace quernix::platform
