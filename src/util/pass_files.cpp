#include "util/pass_files.hpp"

namespace quernix::util {

Result<OpenFile, IoError> PassFiles::open(const std::string& path) {
  if (auto it = files_.find(path); it != files_.end()) return it->second;
  auto opened = open_for_reading(path);
  if (!opened || !S_ISREG(opened->st.st_mode)) return opened;
  if (files_.empty()) end_pass_later_();
  files_.emplace(path, *opened);
  return opened;
}

}  // namespace quernix::util
