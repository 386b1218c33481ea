/*
 * Answers repeated opens of a path from a small table searched in order, which the first file kept
 * in a pass schedules to be emptied.
 */
#include "server/pass_files.hpp"

namespace quernix::server {

util::Result<util::OpenFile, util::IoError> PassFiles::open(const std::string& path) {
  for (std::size_t i = 0; i < used_; ++i) {
    if (entries_[i].path == path) return entries_[i].file;
  }
  auto opened = util::open_for_reading(path);
  if (!opened || !S_ISREG(opened->st.st_mode) || used_ == kMaxFiles) return opened;
  if (used_ == 0) end_pass_later_();
  if (used_ == entries_.size()) entries_.emplace_back();
  Entry& entry = entries_[used_++];
  entry.path = path;
  entry.file = *opened;
  return opened;
}

void PassFiles::end_pass() {
  // Old paths and metadata stay in their slots, but open() looks only below used_, so they never
  // match.
  for (std::size_t i = 0; i < used_; ++i) entries_[i].file.fd = util::SharedFd();
  used_ = 0;
}

}  // namespace quernix::server
