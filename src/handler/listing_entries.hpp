#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/result.hpp"

namespace quernix::handler {

enum class EntryKind : std::uint8_t { directory, regular, other };

// One directory entry with its own metadata; a symbolic link is not followed.
struct ListingEntry {
  std::string name;  // the file system's bytes, not necessarily valid UTF-8
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;  // floored: the nanoseconds are 0 to 999 999 999
  std::int64_t mtime_nanoseconds = 0;
};

// Every entry of the directory but "." and "..", in the order the system reads them. The
// first error in opening, reading or examining an entry is the result.
util::Result<std::vector<ListingEntry>, util::IoError> read_listing_entries(
    const std::filesystem::path& dir);

// The first entry, in the given order, named exactly "index.html" or "index.htm", or null.
const ListingEntry* find_index_entry(std::span<const ListingEntry> entries);

}  // namespace quernix::handler
