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
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace quernix::handler {

struct UploadStoreOptions {
  // Write each part into an anonymous file of the destination directory where the file system
  // has them. False takes the path of file systems that have none: a uniquely named hidden
  // file.
  bool anonymous_files = true;
  // Link an anonymous file by its descriptor (AT_EMPTY_PATH) before trying its /proc path.
  // False goes straight to the /proc path, as a process without CAP_DAC_READ_SEARCH must.
  bool link_by_descriptor = true;
};

// Content of a part up to this size may be held in memory until commit.
inline constexpr std::size_t kUploadMemoryThreshold = 10240;
// What one upload holds in memory at most, all its small parts together.
inline constexpr std::size_t kUploadMemoryLimit = 256 * 1024;

// The file parts of one upload, kept out of sight until commit() saves them, on a few
// descriptors whatever the number of parts: the directory, the first file part, one spool
// for the rest, and at commit the one file being saved.
//
// The first file part is written straight into a file on the destination directory's file
// system, so the data of a single-file upload is never copied a second time. Where the file
// system allows, that file is anonymous: it has no name until commit(), so nothing of an
// upload in progress is visible, and a process that dies mid-upload leaves nothing behind.
// Elsewhere it is a hidden file with a fresh random name, created exclusively so it never
// follows a symbolic link, and removed whenever the store is dropped without saving it.
//
// Later file parts are held in memory while small (kUploadMemoryThreshold each, at most
// kUploadMemoryLimit in all) and appended to one spool otherwise: a file of the same file
// system that never has a name once it is open. At commit each is written into a fresh file
// of its own, the spool's bytes copied by the kernel.
//
// Disk is taken only as bytes arrive: nothing is set aside ahead of them, so an announced
// length holds no disk, and the file system's delayed allocation lays the file out in few
// extents (reserving in steps of 1 MiB split a 1 GiB upload into a hundred of them, at no
// gain in speed).
//
// commit() flushes each part to disk, links it into place by rename (an existing file is
// replaced atomically, and keeps its old content until then), flushes the directory, and only
// then reports the saved names: a reported file is on disk. It is the store's only work that
// waits for the disk, and may run on another thread than the rest.
//
// The first part that cannot be stored (a bad name, or creating or writing its data fails) is
// recorded, and every later part is dropped: commit() then saves the parts before it and
// reports its error, as a save that stops at the first failing file would.
class UploadStore {
 public:
  // Done, or the error that stopped it.
  using Step = util::Result<void, util::IoError>;

  explicit UploadStore(std::filesystem::path dir, UploadStoreOptions options = {})
      : dir_(std::move(dir)), options_(options) {}
  ~UploadStore();
  UploadStore(const UploadStore&) = delete;
  UploadStore& operator=(const UploadStore&) = delete;

  // Starts the next file part, to be saved under the client's file name reduced to its last
  // component.
  void begin_file(std::string_view client_name);
  // Appends content to the current file part.
  void write(std::span<const char> data);
  // Completes the current file part.
  void end_file();

  // Flushes the stored parts and moves them into place in arrival order, flushes the
  // directory, then calls `on_saved` with each saved name. Gives the error of the first part
  // that could not be stored or saved, or of the flush; the parts after a failing one are not
  // saved.
  Step commit(const std::function<void(std::string_view)>& on_saved);

  // Makes the directory one that cannot be opened, with `error`: every file part then fails
  // as it would in a directory that is missing, for a target that must look missing.
  void refuse_directory(util::IoError error) { dir_error_ = std::move(error); }

  // The descriptors the store holds now.
  std::size_t open_descriptors() const;

 private:
  // Where a part's content waits for commit.
  enum class Place : unsigned char { own_file, memory, spool };
  struct Stored {
    Place place = Place::own_file;
    util::UniqueFd fd;         // the part's own file: the first part's, or one being saved
    std::string temp;          // name of the hidden file, empty for an anonymous one
    std::string name;          // the name it is saved under
    std::uint64_t offset = 0;  // where its content lies in memory_ or the spool
    std::uint64_t length = 0;
  };

  Step open_dir();
  Step create_file(Stored& part);
  Step open_spool();
  // Moves the current part's content from memory to the end of the spool.
  Step spill();
  Step append_to_spool(std::span<const char> data);
  // Writes a part kept in memory or the spool into a file of its own.
  Step write_out(Stored& part);
  // Gives the part a hidden name in the directory, for the rename into place.
  Step link_anonymous(Stored& part);
  Step save(Stored& part);
  Step move_into_place(Stored& part);
  void drop_current(util::IoError error);
  void remove_temp(const Stored& part);

  std::filesystem::path dir_;
  UploadStoreOptions options_;
  util::UniqueFd dir_fd_;
  util::UniqueFd spool_;
  std::uint64_t spool_size_ = 0;
  std::string memory_;          // the content of the parts held in memory, one after another
  std::vector<Stored> stored_;  // complete parts, in arrival order
  std::size_t committed_ = 0;   // how many of them have been moved into place
  std::optional<Stored> current_;
  std::optional<util::IoError> failure_;
  std::optional<util::IoError> dir_error_;  // what opening the directory fails with, if set
};

}  // namespace quernix::handler
