#include "handler/upload_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <variant>

#include "handler/upload_name.hpp"

namespace quernix::handler {

namespace {

constexpr std::string_view TEMP_PREFIX = ".quernix-upload-";
constexpr int TEMP_ATTEMPTS = 16;
// How far ahead of the bytes written disk space is reserved for a file part.
constexpr std::uint64_t RESERVE_STEP = 64 * 1024 * 1024;

std::string random_temp_name() {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device device;
  std::uint64_t bits = (std::uint64_t{device()} << 32) | device();
  std::string name(TEMP_PREFIX);
  for (int i = 0; i < 12; ++i) {
    name += digits[bits % 36];
    bits /= 36;
  }
  return name;
}

util::IoError last_error() {
  return util::IoError::from_errno(errno);
}

}  // namespace

UploadStore::~UploadStore() {
  if (current_) {
    current_fd_.reset();
    ::unlinkat(dir_fd_.get(), current_->temp.c_str(), 0);
  }
  for (std::size_t i = committed_; i < stored_.size(); ++i) {
    ::unlinkat(dir_fd_.get(), stored_[i].temp.c_str(), 0);
  }
}

std::optional<util::IoError> UploadStore::open_dir() {
  if (dir_fd_) return std::nullopt;
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  dir_fd_ = util::UniqueFd(fd);
  return std::nullopt;
}

// Created with mode 0666 so that the saved file gets the permissions the umask allows, like
// any newly created file; O_EXCL makes the creation fail rather than follow a link.
std::optional<util::IoError> UploadStore::create_temp(Stored& part) {
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    part.temp = random_temp_name();
    int fd = ::openat(dir_fd_.get(), part.temp.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      current_fd_ = util::UniqueFd(fd);
      return std::nullopt;
    }
    if (errno != EEXIST) return last_error();
  }
  return util::IoError::from_errno(EEXIST);
}

void UploadStore::begin_file(std::string_view client_name, std::uint64_t expected_bytes) {
  if (failure_) return;
  auto name = saved_file_name(client_name);
  if (auto* error = std::get_if<util::IoError>(&name)) {
    failure_ = std::move(*error);
    return;
  }
  if (auto error = open_dir()) {
    failure_ = std::move(error);
    return;
  }
  Stored part{{}, std::move(std::get<std::string>(name))};
  if (auto error = create_temp(part)) {
    failure_ = std::move(error);
    return;
  }
  current_ = std::move(part);
  current_size_ = 0;
  reserved_ = 0;
  expected_ = expected_bytes;
}

// Room is set aside a step ahead of what has arrived, never all of the expected size at
// once: a client that announces a large body and sends nothing holds one step of disk.
void UploadStore::reserve_for(std::uint64_t end) {
#if defined(__linux__)
  if (end <= reserved_ || reserved_ >= expected_) return;
  std::uint64_t target = std::min(expected_, end + RESERVE_STEP);
  // The size stays what has been written; a file system that cannot reserve just goes on.
  if (::fallocate(current_fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                  static_cast<off_t>(target - reserved_)) == 0) {
    reserved_ = target;
  } else {
    expected_ = reserved_;  // no further attempts for this part
  }
#else
  (void)end;
#endif
}

void UploadStore::write(std::span<const char> data) {
  if (!current_) return;
  reserve_for(current_size_ + data.size());
  while (!data.empty()) {
    ssize_t n = ::write(current_fd_.get(), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop_current(last_error());
    current_size_ += static_cast<std::uint64_t>(n);
    data = data.subspan(static_cast<std::size_t>(n));
  }
}

void UploadStore::end_file() {
  if (!current_) return;
  // Gives back the reserved blocks past the end; the file's size is already right.
  if (reserved_ > current_size_ &&
      ::ftruncate(current_fd_.get(), static_cast<off_t>(current_size_)) != 0) {
    return drop_current(last_error());
  }
  current_fd_.reset();
  stored_.push_back(std::move(*current_));
  current_.reset();
}

void UploadStore::drop_current(util::IoError error) {
  current_fd_.reset();
  ::unlinkat(dir_fd_.get(), current_->temp.c_str(), 0);
  current_.reset();
  failure_ = std::move(error);
}

std::optional<util::IoError> UploadStore::commit(
    const std::function<void(std::string_view)>& on_saved) {
  while (committed_ < stored_.size()) {
    const Stored& part = stored_[committed_];
    if (::renameat(dir_fd_.get(), part.temp.c_str(), dir_fd_.get(), part.name.c_str()) != 0) {
      return last_error();
    }
    ++committed_;
    on_saved(part.name);
  }
  return failure_;
}

}  // namespace quernix::handler
