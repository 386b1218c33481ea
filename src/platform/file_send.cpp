#include "platform/file_send.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/linux_forms.hpp"

#if QUERNIX_LINUX_FORMS
#include <sys/sendfile.h>
#endif

namespace quernix::platform {

namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif
#if QUERNIX_LINUX_FORMS
constexpr int kMoreFollows = MSG_MORE;
#else
constexpr int kMoreFollows = 0;
// The fallback's piece: one read and one send, so that a non-blocking socket never waits.
constexpr std::size_t kPiece = 64 * 1024;
#endif

}  // namespace

ssize_t send_file_piece(int socket, int file, std::uint64_t offset, std::size_t length) {
#if QUERNIX_LINUX_FORMS
  auto at = static_cast<off_t>(offset);
  return ::sendfile(socket, file, &at, length);
#else
  // Bytes read but not taken by the socket are read again by the next call, from its offset.
  std::array<char, kPiece> buffer;
  ssize_t got =
      ::pread(file, buffer.data(), std::min(length, buffer.size()), static_cast<off_t>(offset));
  if (got <= 0) return got;
  return ::send(socket, buffer.data(), static_cast<std::size_t>(got), kNoSignal);
#endif
}

ssize_t send_more_follows(int socket, const void* data, std::size_t size) {
  return ::send(socket, data, size, kMoreFollows | kNoSignal);
}

}  // namespace quernix::platform
