/*
 * Supplies tests with a disposable directory and a connected TCP pair. ScratchDir opens its
 * directory before a test and removes it afterwards; descriptors from file_with are the caller's
 * to close. LoopbackPair connects in its constructor and owns both ends until its destructor.
 */
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quernix::platform::testing {

// A fresh directory of its own, removed with everything in it at the end of the test.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "platform-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd_, 0);
  }
  void TearDown() override {
    ::close(dir_fd_);
    std::filesystem::remove_all(dir_);
  }

  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // A file of the directory holding `content`, open for reading.
  int file_with(const std::string& name, std::string_view content) const {
    // An existing file of that name is emptied. The position is left after the content, so later
    // writes append.
    int fd = ::openat(dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    return fd;
  }

  // Reads from offset 0 whatever the descriptor's position, and leaves that position alone. An
  // error ends the loop as the end of the file does.
  static std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  std::filesystem::path dir_;
  int dir_fd_ = -1;
};

// A connected TCP pair on loopback; the receiver's buffer is `receive_buffer` bytes when given.
struct LoopbackPair {
  explicit LoopbackPair(int receive_buffer = 0) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one; getsockname reads it back for the connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    receiver = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because TCP settles its window scaling in the handshake.
    if (receive_buffer > 0) {
      ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    // The kernel completes the handshake from the listen queue, so one thread can connect first
    // and accept afterwards.
    EXPECT_EQ(::connect(receiver, reinterpret_cast<sockaddr*>(&addr), size), 0);
    sender = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~LoopbackPair() {
    ::close(sender);
    ::close(receiver);
  }
  // A copy would close the same descriptors a second time.
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  // Reads exactly `size` bytes at the receiving end.
  std::string receive(std::size_t size) const {
    std::string got(size, '\0');
    std::size_t have = 0;
    // recv may give less than asked, so reading goes on after what is there. On end of stream or
    // an error the result is shorter than size.
    while (have < size) {
      ssize_t n = ::recv(receiver, got.data() + have, size - have, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
  }

  int sender = -1;
  int receiver = -1;
};

}  // namespace quernix::platform::testing
