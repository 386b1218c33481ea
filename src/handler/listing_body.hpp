#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "handler/listing_entries.hpp"
#include "handler/listing_page.hpp"
#include "http/body.hpp"

namespace quernix::handler {

// Listing entries held for the life of a response: every name in one buffer and one small
// record per entry, in place of one allocation per name.
class PackedEntries {
 public:
  explicit PackedEntries(std::span<const ListingEntry> entries);

  std::size_t size() const { return records_.size(); }
  ListingRow operator[](std::size_t i) const;

  // The bytes that PackedEntries of `entries` holds.
  static std::size_t bytes_for(std::span<const ListingEntry> entries);

 private:
  struct Record {
    std::uint64_t size;
    std::int64_t mtime_seconds;
    std::size_t name_offset;
    std::uint32_t mtime_nanoseconds;
    std::uint32_t name_length;
    EntryKind kind;
  };
  std::string names_;
  std::vector<Record> records_;
};

// The listing page as a body produced on demand: each read writes the next rows straight
// into the reader's buffer, so a response holds its entries, never the page. A row cut by
// the end of a read waits in a small buffer for the next. The page's length is known from
// the start, counted by the rendering code itself.
class ListingBody final : public http::BodySource {
 public:
  ListingBody(ListingPage page, std::span<const ListingEntry> entries);
  ListingBody(const ListingBody&) = delete;  // what is pending points into the page
  ListingBody& operator=(const ListingBody&) = delete;

  // The byte length of the whole page.
  std::uint64_t length() const { return length_; }

  // Fills out as far as the page goes; an output that would differ from the announced
  // length is reported as an I/O error instead of being sent.
  std::size_t read(std::span<char> out, std::error_code& ec) override;

 private:
  enum class Stage { rows, done };

  ListingPage page_;
  PackedEntries entries_;
  std::uint64_t length_ = 0;
  std::uint64_t produced_ = 0;
  Stage stage_ = Stage::rows;
  std::size_t next_row_ = 0;
  std::string piece_;         // a row that did not fit the last read
  std::string_view pending_;  // what is still to go of the head, the end or the piece
};

}  // namespace quernix::handler
