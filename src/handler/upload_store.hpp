#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace quernix::handler {

// The file parts of one upload, each written straight into a temporary file that is created
// inside the destination directory (a fresh random name, created exclusively, so it never
// follows a symbolic link). Nothing is visible under a final name until commit() renames the
// temporaries over their names, so an upload that fails or is cut off leaves existing files
// intact; and since the temporaries already lie on the destination file system, the data is
// never copied a second time. Every temporary not renamed is removed when the store is
// dropped, whatever the outcome, also when the request's coroutine is destroyed midway.
//
// The first part that cannot be stored (a bad name, or creating or writing its temporary
// fails) is recorded, and every later part is dropped: commit() then saves the parts before
// it and reports its error, as a save that stops at the first failing file would.
class UploadStore {
 public:
  explicit UploadStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~UploadStore();
  UploadStore(const UploadStore&) = delete;
  UploadStore& operator=(const UploadStore&) = delete;

  // Starts the next file part, to be saved under the client's file name reduced to its last
  // component. Up to `expected_bytes` (an upper bound of the part's size, 0 when unknown),
  // room is set aside on disk ahead of the writes where the file system can, since writes
  // into allocated blocks cost it less; what the part does not use is given back when it
  // ends.
  void begin_file(std::string_view client_name, std::uint64_t expected_bytes = 0);
  // Appends content to the current file part.
  void write(std::span<const char> data);
  // Completes the current file part.
  void end_file();

  // Renames the stored parts into place in arrival order, calling `on_saved` with each saved
  // name. Gives the error of the first part that could not be stored or renamed; the parts
  // after it are not saved.
  std::optional<util::IoError> commit(const std::function<void(std::string_view)>& on_saved);

 private:
  struct Stored {
    std::string temp;  // name of the temporary file inside the directory
    std::string name;  // the name it is saved under
  };

  std::optional<util::IoError> open_dir();
  std::optional<util::IoError> create_temp(Stored& part);
  void drop_current(util::IoError error);
  // Sets room aside for the current part up to at least `end` bytes, within `expected_`.
  void reserve_for(std::uint64_t end);

  std::filesystem::path dir_;
  util::UniqueFd dir_fd_;
  std::vector<Stored> stored_;  // complete parts, in arrival order
  std::size_t committed_ = 0;   // how many of them have been renamed into place
  std::optional<Stored> current_;
  util::UniqueFd current_fd_;
  std::uint64_t current_size_ = 0;  // bytes written to the current part
  std::uint64_t reserved_ = 0;      // bytes set aside on disk for it
  std::uint64_t expected_ = 0;      // at most this many are set aside
  std::optional<util::IoError> failure_;
};

}  // namespace quernix::handler
