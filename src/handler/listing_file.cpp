#include "handler/listing_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "handler/anonymous_file.hpp"

namespace quernix::handler {

namespace {

// Rows are gathered into a buffer of this size between writes.
constexpr std::size_t BUFFER_BYTES = 256 * 1024;

// Writes all of `bytes` at the file's position; 0 or an errno value.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

util::Result<ListingFile, util::IoError> write_listing_file(const ListingPage& page,
                                                            std::span<const ListingEntry> entries) {
  auto file = open_anonymous_file();
  if (!file) return std::move(file).error();
  const int fd = file->get();

  auto buffer = std::make_unique<char[]>(BUFFER_BYTES);
  char* const start = buffer.get();
  char* const stop = start + BUFFER_BYTES;
  char* at = start;
  std::uint64_t length = 0;
  auto flush = [&](std::string_view bytes) {
    length += bytes.size();
    return write_all(fd, bytes);
  };
  auto flush_buffer = [&] {
    int err = flush(std::string_view(start, static_cast<std::size_t>(at - start)));
    at = start;
    return err;
  };

  if (int err = flush(page.head())) return util::IoError::from_errno(err);
  std::string oversized;  // a row longer than the whole buffer, which no name makes in practice
  for (const ListingEntry& entry : entries) {
    const ListingRow row = row_of(entry);
    const std::size_t bound = page.row_bound(row);
    if (bound > static_cast<std::size_t>(stop - at)) {
      if (int err = flush_buffer()) return util::IoError::from_errno(err);
    }
    if (bound <= BUFFER_BYTES) {
      at = page.write_row(at, row);
      continue;
    }
    oversized.clear();
    page.append_row(oversized, row);
    if (int err = flush(oversized)) return util::IoError::from_errno(err);
  }
  if (int err = flush_buffer()) return util::IoError::from_errno(err);
  if (int err = flush(ListingPage::end())) return util::IoError::from_errno(err);
  return ListingFile{util::SharedFd(std::move(*file)), length};
}

}  // namespace quernix::handler
