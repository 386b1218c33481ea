#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// Reads the metadata of the entry `name` of the open directory `dir_fd` into `st`: 0, or the
// errno value of the failure.
using EntryStat = int (*)(int dir_fd, const char* name, struct stat& st);

// The entry's own metadata (fstatat without following a link).
int stat_entry(int dir_fd, const char* name, struct stat& st);

// Reads the entries of one open directory, a number of them at a time, so that a caller can
// take the first ones at once and hand the rest to another thread. Every entry but "." and
// ".." is kept, in the order the system reads them. An entry removed between being read and
// being examined is left out; any other error ends the reading and is its result.
class ListingReader {
 public:
  static util::Result<ListingReader, util::IoError> open(const std::filesystem::path& dir,
                                                         EntryStat stat = stat_entry);

  // Reads up to `items` more items of the directory; true once the directory is finished.
  util::Result<bool, util::IoError> read(std::size_t items);

  std::vector<ListingEntry>& entries() { return entries_; }
  // About how much memory the entries read so far take: their records and their names.
  std::size_t entry_bytes() const { return entry_bytes_; }

 private:
  struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };

  ListingReader(DIR* stream, EntryStat stat) : stream_(stream), stat_(stat) {}

  std::unique_ptr<DIR, DirCloser> stream_;
  EntryStat stat_;
  std::vector<ListingEntry> entries_;
  std::size_t entry_bytes_ = 0;
};

// Every entry of the directory at once, as ListingReader reads them.
util::Result<std::vector<ListingEntry>, util::IoError> read_listing_entries(
    const std::filesystem::path& dir, EntryStat stat = stat_entry);

// The first entry, in the given order, named exactly "index.html" or "index.htm", or null.
const ListingEntry* find_index_entry(std::span<const ListingEntry> entries);

}  // namespace quernix::handler
