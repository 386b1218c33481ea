#include "server/send_file_chunk.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_send.hpp"

namespace quernix::server {

namespace {
// Bytes handed to the kernel per call: large enough to keep the socket busy, small enough
// that other connections of the worker get their turn.
constexpr std::uint64_t kMaxChunk = 4 * 1024 * 1024;
}  // namespace

std::optional<std::size_t> send_head_before_file(int socket, std::string_view head) {
  for (;;) {
    ssize_t n = platform::send_more_follows(socket, head.data(), head.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::nullopt;
  }
}

SendResult send_file_chunk(int socket, int file, std::uint64_t& offset, std::uint64_t& length) {
  std::size_t want = static_cast<std::size_t>(std::min(length, kMaxChunk));
  for (;;) {
    ssize_t n = platform::send_file_piece(socket, file, offset, want);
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
