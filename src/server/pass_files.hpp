#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "util/open_file.hpp"

namespace quernix::server {

// The files opened during one pass of an event loop, by path, so that the requests answered
// in that pass share one descriptor and one reading of the metadata per file. Every request
// answered in a pass arrived before the pass began, so a file opened during it shows each of
// them the file as it was after it arrived, as an open of its own would. Nothing is kept
// beyond the pass. Used by one thread only.
class PassFiles {
 public:
  // `end_pass_later` is called when the first file of a pass is added; it arranges for
  // end_pass() to run after the work already queued for the pass.
  explicit PassFiles(std::function<void()> end_pass_later)
      : end_pass_later_(std::move(end_pass_later)) {}
  PassFiles(const PassFiles&) = delete;
  PassFiles& operator=(const PassFiles&) = delete;

  // At most this many files are kept per pass; once they are, further ones are opened for
  // their caller alone. It bounds both the descriptors held and the search.
  static constexpr std::size_t kMaxFiles = 32;

  // The file at `path` as opened earlier in this pass, or opened now. Only regular files
  // are shared: a pipe or a device is opened anew for each caller, and a failure is not kept.
  util::Result<util::OpenFile, util::IoError> open(const std::string& path);

  // Forgets every file of the pass; a descriptor is closed once its last holder drops it.
  void end_pass();

  // How many files the current pass holds.
  std::size_t size() const { return used_; }

 private:
  struct Entry {
    std::string path;
    util::OpenFile file;
  };

  std::function<void()> end_pass_later_;
  // The first used_ entries are this pass's; the others keep their path's storage for reuse,
  // so that a pass in the steady state allocates nothing for its table.
  std::vector<Entry> entries_;
  std::size_t used_ = 0;
};

}  // namespace quernix::server
