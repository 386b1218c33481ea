#include "util/copy_range.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "util/console.hpp"

namespace quernix::util {

namespace {

std::error_code os_error(int err) {
  return {err, std::system_category()};
}

// Errors of copy_file_range that mean "not between these two files", after which the bytes
// are copied by hand.
[[maybe_unused]] bool kernel_copy_refused(int err) {
  return err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == EPERM ||
         err == EBADF;
}

std::error_code copy_by_hand(int from, std::uint64_t offset, int to, std::uint64_t length) {
  std::array<char, 64 * 1024> buffer;
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
    ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return os_error(errno);
    if (got == 0) return std::make_error_code(std::errc::io_error);
    if (std::error_code ec = write_all(to, std::string_view(buffer.data(), got))) return ec;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

std::error_code copy_range(int from, std::uint64_t offset, int to, std::uint64_t length) {
#if defined(__linux__)
  while (length > 0) {
    auto at = static_cast<off_t>(offset);
    ssize_t n = ::copy_file_range(from, &at, to, nullptr, static_cast<std::size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && kernel_copy_refused(errno)) break;
    if (n < 0) return os_error(errno);
    if (n == 0) return std::make_error_code(std::errc::io_error);
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
#endif
  return copy_by_hand(from, offset, to, length);
}

}  // namespace quernix::util
