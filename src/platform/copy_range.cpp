#include "platform/copy_range.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

#include "platform/linux_forms.hpp"

namespace quernix::platform {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

#if QUERNIX_LINUX_FORMS
// Errors of copy_file_range that mean "not between these two files", after which the bytes
// are copied by hand.
bool kernel_copy_refused(int err) {
  return err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == EPERM ||
         err == EBADF;
}
#endif

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int copy_by_hand(int from, std::uint64_t offset, int to, std::uint64_t length) {
  std::array<char, kPiece> buffer;
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
    ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    if (int err = write_all(to, buffer.data(), static_cast<std::size_t>(got))) return err;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return 0;
}

}  // namespace

int copy_range(int from, std::uint64_t offset, int to, std::uint64_t length) {
#if QUERNIX_LINUX_FORMS
  while (length > 0) {
    auto at = static_cast<off_t>(offset);
    ssize_t n = ::copy_file_range(from, &at, to, nullptr, static_cast<std::size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && kernel_copy_refused(errno)) break;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
#endif
  return copy_by_hand(from, offset, to, length);
}

}  // namespace quernix::platform
