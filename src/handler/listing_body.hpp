#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

// The listing page as a body produced on demand: each read renders the next rows into a
// buffer of about PIECE_BYTES, so a response holds its entries and that buffer, never the
// page. The page's length is known from the start, measured by the rendering code itself.
class ListingBody final : public http::BodySource {
 public:
  static constexpr std::size_t PIECE_BYTES = 64 * 1024;

  ListingBody(ListingPage page, std::span<const ListingEntry> entries);

  // The byte length of the whole page.
  std::uint64_t length() const { return length_; }

  // Fills out as far as the page goes; an output that would differ from the announced
  // length is reported as an I/O error instead of being sent.
  std::size_t read(std::span<char> out, std::error_code& ec) override;

 private:
  enum class Stage { head, rows, end, done };
  void refill();

  ListingPage page_;
  PackedEntries entries_;
  std::uint64_t length_ = 0;
  std::uint64_t produced_ = 0;
  Stage stage_ = Stage::head;
  std::size_t next_row_ = 0;
  std::string piece_;
  std::size_t piece_pos_ = 0;
};

}  // namespace quernix::handler
