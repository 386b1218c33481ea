#include "handler/listing_body.hpp"

#include <algorithm>
#include <utility>

namespace quernix::handler {

PackedEntries::PackedEntries(std::span<const ListingEntry> entries) {
  std::size_t total = 0;
  for (const ListingEntry& entry : entries) total += entry.name.size();
  names_.reserve(total);
  records_.reserve(entries.size());
  for (const ListingEntry& entry : entries) {
    records_.push_back({entry.size, entry.mtime_seconds, names_.size(),
                        static_cast<std::uint32_t>(entry.mtime_nanoseconds),
                        static_cast<std::uint32_t>(entry.name.size()), entry.kind});
    names_ += entry.name;
  }
}

ListingRow PackedEntries::operator[](std::size_t i) const {
  const Record& r = records_[i];
  return {std::string_view(names_).substr(r.name_offset, r.name_length), r.kind, r.size,
          r.mtime_seconds, r.mtime_nanoseconds};
}

ListingBody::ListingBody(ListingPage page, std::span<const ListingEntry> entries)
    : page_(std::move(page)), entries_(entries) {
  // Each row is measured by rendering it, so the length cannot drift from the output.
  length_ = page_.head().size() + ListingPage::end().size();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    piece_.clear();
    page_.append_row(piece_, entries_[i]);
    length_ += piece_.size();
  }
  piece_.clear();
  piece_.shrink_to_fit();
}

void ListingBody::refill() {
  piece_.clear();
  piece_pos_ = 0;
  if (stage_ == Stage::head) {
    piece_ += page_.head();
    stage_ = Stage::rows;
  }
  while (stage_ == Stage::rows && piece_.size() < PIECE_BYTES) {
    if (next_row_ == entries_.size()) {
      stage_ = Stage::end;
      break;
    }
    page_.append_row(piece_, entries_[next_row_++]);
  }
  if (stage_ == Stage::end) {
    piece_ += ListingPage::end();
    stage_ = Stage::done;
  }
}

std::size_t ListingBody::read(std::span<char> out, std::error_code& ec) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (piece_pos_ == piece_.size()) {
      if (stage_ == Stage::done) break;
      refill();
    }
    std::size_t n = std::min(out.size() - filled, piece_.size() - piece_pos_);
    piece_.copy(out.data() + filled, n, piece_pos_);
    piece_pos_ += n;
    filled += n;
  }
  produced_ += filled;
  bool ended = stage_ == Stage::done && piece_pos_ == piece_.size();
  if (produced_ > length_ || (ended && produced_ != length_)) {
    ec = std::make_error_code(std::errc::io_error);
    return 0;
  }
  if (ended && piece_.capacity() > 0) {
    std::string().swap(piece_);  // the last piece is sent: give its buffer back now
    piece_pos_ = 0;
  }
  return filled;
}

}  // namespace quernix::handler
