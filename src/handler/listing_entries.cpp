#include "handler/listing_entries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "handler/upload_name.hpp"
#include "platform/file_times.hpp"

namespace quernix::handler {

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::regular;
  return EntryKind::other;
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

int stat_entry(int dir_fd, const char* name, struct stat& st) {
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

util::Result<ListingReader, util::IoError> ListingReader::open(const std::filesystem::path& dir,
                                                               EntryStat stat) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return util::IoError::from_errno(errno);
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    int err = errno;
    ::close(fd);
    return util::IoError::from_errno(err);
  }
  return ListingReader(stream, stat);
}

util::Result<bool, util::IoError> ListingReader::read(std::size_t items) {
  // Metadata is read relative to the open directory, so each entry costs one lookup of
  // its own name and the listing stays consistent if the directory is renamed meanwhile.
  const int dir_fd = ::dirfd(stream_.get());
  for (std::size_t i = 0; i < items; ++i) {
    errno = 0;
    const struct dirent* item = ::readdir(stream_.get());
    if (item == nullptr) {
      if (errno != 0) return util::IoError::from_errno(errno);
      return true;
    }
    if (is_dot_or_dotdot(item->d_name)) continue;
    // An upload's hidden file is never an entry: it is not a saved file yet.
    if (is_upload_temp_name(item->d_name)) continue;
    struct stat st;
    if (int err = stat_(dir_fd, item->d_name, st); err != 0) {
      // Removed since the directory was read: it is no longer an entry.
      if (err == ENOENT) continue;
      return util::IoError::from_errno(err);
    }
    const timespec mtime = platform::modification_time(st);
    std::string name(item->d_name);
    entry_bytes_ += sizeof(ListingEntry) + name.size();
    entries_.push_back(ListingEntry{std::move(name), kind_of(st.st_mode),
                                    static_cast<std::uint64_t>(st.st_size), mtime.tv_sec,
                                    mtime.tv_nsec});
  }
  return false;
}

util::Result<std::vector<ListingEntry>, util::IoError> read_listing_entries(
    const std::filesystem::path& dir, EntryStat stat) {
  auto reader = ListingReader::open(dir, stat);
  if (!reader) return std::move(reader).error();
  auto read = reader->read(std::numeric_limits<std::size_t>::max());
  if (!read) return std::move(read).error();
  return std::move(reader->entries());
}

const ListingEntry* find_index_entry(std::span<const ListingEntry> entries) {
  for (const ListingEntry& entry : entries) {
    if (entry.name == "index.html" || entry.name == "index.htm") return &entry;
  }
  return nullptr;
}

}  // namespace quernix::handler
