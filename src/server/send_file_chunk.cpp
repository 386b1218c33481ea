#include "server/send_file_chunk.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace quernix::server {

namespace {
// Bytes handed to the kernel per call: large enough to keep the socket busy, small enough
// that other connections of the worker get their turn.
constexpr std::uint64_t kMaxChunk = 4 * 1024 * 1024;

#if defined(MSG_MORE)
constexpr int kMoreFollows = MSG_MORE;
#else
constexpr int kMoreFollows = 0;
#endif
#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif
}  // namespace

std::optional<std::size_t> send_head_before_file(int socket, std::string_view head) {
  for (;;) {
    ssize_t n = ::send(socket, head.data(), head.size(), kMoreFollows | kNoSignal);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::nullopt;
  }
}

SendResult send_file_chunk(int socket, int file, std::uint64_t& offset, std::uint64_t& length) {
  std::size_t want = static_cast<std::size_t>(std::min(length, kMaxChunk));
  for (;;) {
#if defined(__linux__)
    off_t off = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(socket, file, &off, want);
#else
    // Portable fallback: a bounded copy through user space.
    char buf[64 * 1024];
    ssize_t n = ::pread(file, buf, std::min(want, sizeof buf), static_cast<off_t>(offset));
    if (n > 0) n = ::send(socket, buf, static_cast<std::size_t>(n), 0);
#endif
    if (n > 0) {
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n) < want ? SendResult::filled : SendResult::progress;
    }
    if (n == 0) return SendResult::file_ended;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return SendResult::would_block;
    return SendResult::failed;
  }
}

}  // namespace quernix::server
