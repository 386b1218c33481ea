/*
 * Renders a listing page through one fixed buffer into a descriptor, so memory use does not grow
 * with the number of rows. The head goes straight out, rows gather until the next might not fit,
 * and the end follows the last flush. Both lambdas feed one running length.
 */
#include "handler/listing_file.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "handler/anonymous_file.hpp"
#include "util/console.hpp"

namespace quernix::handler {

namespace {

// Rows are gathered into a buffer of this size between writes.
constexpr std::size_t kBufferBytes = 256 * 1024;

}  // namespace

util::Result<ListingFile, util::IoError> write_listing_file(const ListingPage& page,
                                                            std::span<const ListingEntry> entries) {
  auto file = open_anonymous_file();
  if (!file) return std::move(file).error();
  const int fd = file->get();

  auto buffer = std::make_unique<char[]>(kBufferBytes);
  char* const start = buffer.get();
  char* const stop = start + kBufferBytes;
  char* at = start;
  std::uint64_t length = 0;
  // Counts before writing, so `length` holds only if the write succeeds; each caller returns on an
  // error.
  auto flush = [&](std::string_view bytes) {
    length += bytes.size();
    return util::write_all(fd, bytes);
  };
  auto flush_buffer = [&] {
    std::error_code err = flush(std::string_view(start, static_cast<std::size_t>(at - start)));
    at = start;
    return err;
  };

  if (std::error_code err = flush(page.head())) return util::IoError(err);
  std::string oversized;  // a row longer than the whole buffer, which no name makes in practice
  for (const ListingEntry& entry : entries) {
    const ListingRow row = row_of(entry);
    const std::size_t bound = page.row_bound(row);
    // The bound is a worst case: with 1000 bytes left, a bound of 1200 flushes even if the row
    // takes 300.
    if (bound > static_cast<std::size_t>(stop - at)) {
      if (std::error_code err = flush_buffer()) return util::IoError(err);
    }
    if (bound <= kBufferBytes) {
      at = page.write_row(at, row);
      continue;
    }
    // Such a bound exceeds any room left, so the buffer was just flushed and row order holds.
    oversized.clear();
    page.append_row(oversized, row);
    if (std::error_code err = flush(oversized)) return util::IoError(err);
  }
  if (std::error_code err = flush_buffer()) return util::IoError(err);
  if (std::error_code err = flush(ListingPage::end())) return util::IoError(err);
  return ListingFile{util::SharedFd(std::move(*file)), length};
}

}  // namespace quernix::handler
