#include "handler/listing_body.hpp"

#include <algorithm>
#include <cstring>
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

std::size_t PackedEntries::bytes_for(std::span<const ListingEntry> entries) {
  std::size_t total = entries.size() * sizeof(Record);
  for (const ListingEntry& entry : entries) total += entry.name.size();
  return total;
}

ListingRow PackedEntries::operator[](std::size_t i) const {
  const Record& r = records_[i];
  return {std::string_view(names_).substr(r.name_offset, r.name_length), r.kind, r.size,
          r.mtime_seconds, r.mtime_nanoseconds};
}

ListingBody::ListingBody(ListingPage page, std::span<const ListingEntry> entries)
    : page_(std::move(page)), entries_(entries) {
  // Each row is measured by the code that writes it, in its counting form.
  length_ = page_.head().size() + ListingPage::end().size();
  for (std::size_t i = 0; i < entries_.size(); ++i) length_ += page_.row_size(entries_[i]);
  pending_ = page_.head();
}

std::size_t ListingBody::read(std::span<char> out, std::error_code& ec) {
  char* at = out.data();
  char* const stop = at + out.size();
  while (at < stop) {
    if (!pending_.empty()) {  // the head, the end, or the rest of a row cut by a read
      std::size_t n = std::min(pending_.size(), static_cast<std::size_t>(stop - at));
      std::memcpy(at, pending_.data(), n);
      at += n;
      pending_.remove_prefix(n);
      continue;
    }
    if (stage_ == Stage::done) break;
    if (next_row_ == entries_.size()) {
      pending_ = ListingPage::end();
      stage_ = Stage::done;
      continue;
    }
    // A row that fits is written where it goes; one that does not waits in the piece.
    ListingRow row = entries_[next_row_++];
    if (page_.row_bound(row) <= static_cast<std::size_t>(stop - at)) {
      at = page_.write_row(at, row);
    } else {
      piece_.clear();
      page_.append_row(piece_, row);
      pending_ = piece_;
    }
  }
  std::size_t filled = static_cast<std::size_t>(at - out.data());
  produced_ += filled;
  bool ended = stage_ == Stage::done && pending_.empty();
  if (produced_ > length_ || (ended && produced_ != length_)) {
    ec = std::make_error_code(std::errc::io_error);
    return 0;
  }
  if (ended && piece_.capacity() > 0) std::string().swap(piece_);  // give its buffer back now
  return filled;
}

}  // namespace quernix::handler
