#include "handler/listing_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "handler/upload_name.hpp"

namespace quernix::handler {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISREG(mode)) return EntryKind::regular;
  return EntryKind::other;
}

const struct timespec& mtime_of(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

bool is_dot_or_dotdot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

util::Result<std::vector<ListingEntry>, util::IoError> read_listing_entries(
    const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return util::IoError::from_errno(errno);
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd));
  if (!stream) {
    int err = errno;
    ::close(fd);
    return util::IoError::from_errno(err);
  }

  // Metadata is read relative to the open directory, so each entry costs one lookup of
  // its own name and the listing stays consistent if the directory is renamed meanwhile.
  int dir_fd = ::dirfd(stream.get());
  std::vector<ListingEntry> entries;
  for (;;) {
    errno = 0;
    const struct dirent* item = ::readdir(stream.get());
    if (item == nullptr) {
      if (errno != 0) return util::IoError::from_errno(errno);
      break;
    }
    if (is_dot_or_dotdot(item->d_name)) continue;
    // An upload's hidden file is never an entry: it is not a saved file yet.
    if (is_upload_temp_name(item->d_name)) continue;
    struct stat st;
    if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return util::IoError::from_errno(errno);
    }
    const struct timespec& mtime = mtime_of(st);
    entries.push_back(ListingEntry{std::string(item->d_name), kind_of(st.st_mode),
                                   static_cast<std::uint64_t>(st.st_size), mtime.tv_sec,
                                   mtime.tv_nsec});
  }
  return entries;
}

const ListingEntry* find_index_entry(std::span<const ListingEntry> entries) {
  for (const ListingEntry& entry : entries) {
    if (entry.name == "index.html" || entry.name == "index.htm") return &entry;
  }
  return nullptr;
}

}  // namespace quernix::handler
