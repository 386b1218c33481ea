#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "handler/listing_entries.hpp"
#include "handler/listing_sort.hpp"
#include "handler/listing_times.hpp"
#include "util/text_sink.hpp"

namespace quernix::handler {

struct ListingPageOptions {
  bool upload = false;                // show the upload form
  std::optional<OrderLabels> header;  // the sort header row and its labels; none when unsorted
};

// Time text of an entry whose modification time has no calendar date.
inline constexpr std::string_view kUnknownTimeText = "-";

// What one row of the page shows of an entry.
struct ListingRow {
  std::string_view name;
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
};

inline ListingRow row_of(const ListingEntry& entry) {
  return {entry.name, entry.kind, entry.size, entry.mtime_seconds, entry.mtime_nanoseconds};
}

// The listing page of the directory that the request path components name (empty for the
// root), in three parts: the head (everything before the entry rows), one text per entry,
// and the end. The page is the head, then the rows in listing order, then the end. Names
// that are not valid UTF-8 are shown with replacement characters; their links keep the
// original bytes.
class ListingPage {
 public:
  ListingPage(std::span<const std::string> components, const ListingPageOptions& options);

  std::string_view head() const { return head_; }
  // Appends the row of one entry, with the line feed that parts it from the row before.
  void append_row(std::string& out, const ListingRow& row) const;
  // The most bytes the row of the entry takes, and the row written at `out`, which has room
  // for that many; the result is the end of the row.
  std::size_t row_bound(const ListingRow& row) const;
  char* write_row(char* out, const ListingRow& row) const;
  // The exact number of bytes write_row gives for the row, counted by the code that writes
  // it, without writing them.
  std::size_t row_size(const ListingRow& row) const;
  static std::string_view end();

 private:
  // Gives the sink the row: the one pass that both counts and writes rows.
  template <util::TextSink Sink>
  void put_row(Sink& sink, const ListingRow& row) const;

  std::string head_;
  mutable ModifiedTimeTexts times_;  // the texts this page has shown, for its later rows
  std::string dir_prefix_;  // the prefix of every link below the directory ("" at the root)
};

// The whole page at once, with one row per entry in the given order.
std::string build_listing_page(std::span<const std::string> components,
                               std::span<const ListingEntry> entries,
                               const ListingPageOptions& options);

}  // namespace quernix::handler
