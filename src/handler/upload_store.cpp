/*
 * Collects the file parts of one upload as they arrive and puts them under their final names at
 * the end. A part passes from begin_file through write to end_file, which queues it, and commit
 * saves the queue in order. Its place and offset tell where its bytes lie, and a part in memory
 * moves to the spool when it outgrows the limits. The first storing error is kept and leaves no
 * current part, so calls for later parts do nothing.
 */
#include "handler/upload_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "handler/anonymous_file.hpp"
#include "handler/upload_name.hpp"
#include "platform/copy_range.hpp"
#include "platform/flush.hpp"
#include "platform/temporary_file.hpp"
#include "util/console.hpp"

namespace quernix::handler {

namespace {

constexpr int kNameAttempts = 16;

util::IoError last_error() {
  return util::IoError::from_errno(errno);
}

}  // namespace

UploadStore::~UploadStore() {
  if (current_) remove_temp(*current_);
  // Parts before committed_ have been renamed and own no hidden name any more. The directory
  // descriptor is still open here, since members are destroyed after this body.
  for (std::size_t i = committed_; i < stored_.size(); ++i) remove_temp(stored_[i]);
}

void UploadStore::remove_temp(const Stored& part) {
  if (!part.temp.empty()) ::unlinkat(dir_fd_.get(), part.temp.c_str(), 0);
}

UploadStore::Step UploadStore::open_dir() {
  if (dir_fd_) return {};
  if (dir_error_) return *dir_error_;
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  dir_fd_ = util::UniqueFd(fd);
  return {};
}

// Files are created with mode 0666 so that the saved file gets the permissions the umask
// allows, like any newly created file.
UploadStore::Step UploadStore::create_file(Stored& part) {
  platform::TemporaryFile made =
      platform::make_temporary_file(dir_fd_.get(), O_WRONLY, 0666, platform::Linkable::yes,
                                    options_.anonymous_files, random_upload_temp_name);
  if (made.fd < 0) return util::IoError::from_errno(made.error);
  part.fd = util::UniqueFd(made.fd);
  part.temp = std::move(made.name);
  // Named means the file system has no unnamed files: the later parts go the same way.
  if (!part.temp.empty()) options_.anonymous_files = false;
  return {};
}

UploadStore::Step UploadStore::open_spool() {
  if (spool_) return {};
  auto spool = open_anonymous_file(dir_fd_.get(), options_.anonymous_files);
  if (!spool) return std::move(spool).error();
  spool_ = std::move(*spool);
  return {};
}

void UploadStore::begin_file(std::string_view client_name) {
  if (failure_) return;
  auto name = saved_file_name(client_name);
  if (!name) {
    failure_ = std::move(name).error();
    return;
  }
  if (Step opened = open_dir(); !opened) {
    failure_ = std::move(opened).error();
    return;
  }
  Stored part;
  part.name = std::move(*name);
  // stored_ gains a part only in end_file, so this holds for the first file part; later ones start
  // in memory without a descriptor.
  if (stored_.empty()) {
    if (Step created = create_file(part); !created) {
      failure_ = std::move(created).error();
      return;
    }
  } else {
    part.place = Place::memory;
    // Only the current part grows, at the end of memory_, so each part's bytes stay contiguous
    // from this offset.
    part.offset = memory_.size();
  }
  current_ = std::move(part);
}

namespace {

UploadStore::Step write_all(int fd, std::span<const char> data) {
  if (std::error_code ec = util::write_all(fd, std::string_view(data.data(), data.size()))) {
    return util::IoError(ec);
  }
  return {};
}

}  // namespace

void UploadStore::write(std::span<const char> data) {
  if (!current_) return;
  Stored& part = *current_;
  // Checked before appending: a part of 10000 bytes that gets 300 more would reach 10300, over
  // 10240, and spills, while one reaching exactly 10240 stays. A small part spills too when the
  // total would pass 262144. The switch below then sees the new place and sends this piece to the
  // spool.
  if (part.place == Place::memory && (part.length + data.size() > kUploadMemoryThreshold ||
                                      memory_.size() + data.size() > kUploadMemoryLimit)) {
    if (Step spilled = spill(); !spilled) return drop_current(std::move(spilled).error());
  }
  Step written;
  switch (part.place) {
    case Place::own_file:
      written = write_all(part.fd.get(), data);
      break;
    case Place::memory:
      memory_.append(data.data(), data.size());
      break;
    case Place::spool:
      written = append_to_spool(data);
      break;
  }
  if (!written) return drop_current(std::move(written).error());
  part.length += data.size();
}

UploadStore::Step UploadStore::append_to_spool(std::span<const char> data) {
  if (Step written = write_all(spool_.get(), data); !written) return written;
  spool_size_ += data.size();
  return {};
}

// The current part is the last one in memory.
UploadStore::Step UploadStore::spill() {
  Stored& part = *current_;
  if (Step opened = open_spool(); !opened) return opened;
  // The part will start at the spool's present end, so this is read before the append moves it.
  // With 300 bytes in memory, the part at offset 200 and a spool of 5000, bytes 200 to 299 go to
  // 5000, memory shrinks to 200 and the offset becomes 5000.
  std::uint64_t at = spool_size_;
  auto held = std::span<const char>(memory_).subspan(static_cast<std::size_t>(part.offset));
  if (Step written = append_to_spool(held); !written) return written;
  // Cut only after the write succeeded: on failure the part still counts as in memory, and
  // drop_current does the cutting with the old offset.
  memory_.resize(static_cast<std::size_t>(part.offset));
  part.place = Place::spool;
  part.offset = at;
  return {};
}

void UploadStore::end_file() {
  if (!current_) return;
  stored_.push_back(std::move(*current_));
  current_.reset();
}

void UploadStore::drop_current(util::IoError error) {
  remove_temp(*current_);
  // Earlier parts lie before this offset and stay intact for commit.
  if (current_->place == Place::memory) memory_.resize(static_cast<std::size_t>(current_->offset));
  current_.reset();
  failure_ = std::move(error);
}

std::size_t UploadStore::open_descriptors() const {
  std::size_t open = (dir_fd_ ? 1 : 0) + (spool_ ? 1 : 0) + (current_ && current_->fd ? 1 : 0);
  for (const Stored& part : stored_) open += part.fd ? 1 : 0;
  return open;
}

UploadStore::Step UploadStore::write_out(Stored& part) {
  if (Step created = create_file(part); !created) return created;
  Step written;
  // The place still names the source of the bytes, although the part now has a file of its own to
  // receive them.
  if (part.place == Place::memory) {
    written = write_all(part.fd.get(), std::span<const char>(memory_).subspan(
                                           static_cast<std::size_t>(part.offset),
                                           static_cast<std::size_t>(part.length)));
  } else if (int err =
                 platform::copy_range(spool_.get(), part.offset, part.fd.get(), part.length)) {
    written = util::IoError::from_errno(err);
  }
  if (!written) {
    remove_temp(part);
    // Cleared so that the destructor does not unlink the same name a second time.
    part.temp.clear();
    part.fd.reset();
  }
  return written;
}

UploadStore::Step UploadStore::link_anonymous(Stored& part) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temp = random_upload_temp_name();
    int err = platform::link_temporary_file(part.fd.get(), dir_fd_.get(), temp,
                                            options_.link_by_descriptor);
    if (err == 0) {
      part.temp = std::move(temp);
      return {};
    }
    // Only a name clash is worth another random name; other errors would come back on each
    // attempt.
    if (err != EEXIST) return util::IoError::from_errno(err);
  }
  return util::IoError::from_errno(EEXIST);
}

// A part is on disk before it gets its name: written into its own file if it has none yet,
// flushed, then put in place.
UploadStore::Step UploadStore::save(Stored& part) {
  if (part.place != Place::own_file) {
    if (Step written = write_out(part); !written) return written;
  }
  if (int err = platform::flush_file(part.fd.get())) {
    util::IoError error = util::IoError::from_errno(err);
    remove_temp(part);
    part.temp.clear();
    part.fd.reset();
    return error;
  }
  return move_into_place(part);
}

// The hidden name is renamed over the final one, so an existing file is replaced in one
// step, and a symbolic link standing there is replaced rather than followed.
UploadStore::Step UploadStore::move_into_place(Stored& part) {
  // A link cannot replace an existing file, so an anonymous file first gets a hidden name and then
  // takes the same rename as a named one.
  if (part.temp.empty()) {
    if (Step linked = link_anonymous(part); !linked) {
      part.fd.reset();
      return linked;
    }
  }
  if (::renameat(dir_fd_.get(), part.temp.c_str(), dir_fd_.get(), part.name.c_str()) != 0) {
    util::IoError error = last_error();
    remove_temp(part);
    part.temp.clear();
    part.fd.reset();
    return error;
  }
  part.temp.clear();
  // Closing here keeps commit from holding a descriptor for each part already saved.
  part.fd.reset();
  return {};
}

UploadStore::Step UploadStore::commit(const std::function<void(std::string_view)>& on_saved) {
  std::size_t first = committed_;
  Step moved;
  while (committed_ < stored_.size()) {
    // The loop stops with committed_ at the failing part. If the second of three fails, the first
    // is still flushed and reported below, and the second's error is returned.
    if (!(moved = save(stored_[committed_]))) break;
    ++committed_;
  }
  // The error of the part that could not be saved, else that of the first part not stored.
  auto outcome = [&]() -> Step {
    if (!moved) return moved;
    if (failure_) return *failure_;
    return {};
  };
  // With nothing moved there is no rename to flush, and the directory may never have been opened,
  // as for an upload without file parts.
  if (committed_ == first) return outcome();
  // One flush of the directory makes every rename above durable.
  if (int err = platform::flush_directory(dir_fd_.get())) return util::IoError::from_errno(err);
  for (std::size_t i = first; i < committed_; ++i) on_saved(stored_[i].name);
  return outcome();
}

}  // namespace quernix::handler
