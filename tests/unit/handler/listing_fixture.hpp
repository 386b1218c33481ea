#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include "../support/scoped_time_zone.hpp"

namespace quernix::handler::testing {

using quernix::testing::ScopedTimeZone;

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "listing-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A regular file of `size` bytes with the given modification time.
  void file(const std::string& name, std::size_t size, std::int64_t mtime,
            long nanoseconds = 0) const {
    std::ofstream(path_ / name, std::ios::binary) << std::string(size, 'x');
    touch(name, mtime, nanoseconds);
  }
  void directory(const std::string& name, std::int64_t mtime) const {
    std::filesystem::create_directory(path_ / name);
    touch(name, mtime);
  }
  // Sets the modification time of the entry itself, not of what a link points to.
  void touch(const std::string& name, std::int64_t mtime, long nanoseconds = 0) const {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), nanoseconds}};
    if (::utimensat(AT_FDCWD, (path_ / name).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      ADD_FAILURE() << "utimensat failed for " << name;
    }
  }

 private:
  std::filesystem::path path_;
};

// Sets TMPDIR for one test and puts the previous setting back afterwards.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& dir) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

 private:
  std::optional<std::string> old_;
};

// The bytes of a file from its start, asking for one more than `length` to see that the
// file ends where it says.
inline std::string file_bytes(int fd, std::uint64_t length) {
  std::string out(length + 1, '\0');
  ssize_t n = ::pread(fd, out.data(), out.size(), 0);
  EXPECT_GE(n, 0);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

}  // namespace quernix::handler::testing
