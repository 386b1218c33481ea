/*
 * Runs the file helpers against a real scratch directory: temporary files, flushing, range copies
 * and modification times. The fixtures add nothing to ScratchDir, whose dir_fd_ anchors the calls
 * and whose names() shows what a test leaves behind. The first test walks the whole upload path in
 * order: make, write, flush the file, link if it has no name, rename, flush the directory. Where
 * the expected result depends on the platform, portable_fallbacks() picks it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/copy_range.hpp"
#include "platform/file_times.hpp"
#include "platform/flush.hpp"
#include "platform/forms.hpp"
#include "platform/temporary_file.hpp"
#include "scratch.hpp"

namespace quernix::platform {
namespace {

using Strings = std::vector<std::string>;

std::string next_name() {
  return ".tmp-" + std::to_string(std::random_device{}());
}

// Gives the same name at each call, so trying again with another name from this maker meets the
// same existing file.
std::string taken_name() {
  return ".tmp-taken";
}

class TemporaryFiles : public testing::ScratchDir {};

// Made, written, then put in place under "saved" as an upload does: an unnamed file is
// linked under a fresh name first; either is renamed over the target.
TEST_F(TemporaryFiles, AFileMadeAndPutInPlaceIsCompleteAndLeavesNothingElse) {
  for (bool try_unnamed : {true, false}) {
    SCOPED_TRACE(try_unnamed ? "unnamed where possible" : "named");
    TemporaryFile made =
        make_temporary_file(dir_fd_, O_WRONLY, 0644, Linkable::yes, try_unnamed, next_name);
    ASSERT_GE(made.fd, 0) << made.error;
    // With try_unnamed set and no fallbacks in force, made.name is empty and the directory lists
    // nothing; otherwise made.name is its one entry.
    const bool unnamed = try_unnamed && !portable_fallbacks();
    EXPECT_EQ(made.name.empty(), unnamed);
    EXPECT_EQ(names(), unnamed ? Strings{} : Strings{made.name});
    ASSERT_EQ(::write(made.fd, "complete", 8), 8);
    // The content is flushed before the rename, so that "saved" cannot name incomplete data after
    // a crash; the directory is flushed afterwards to make the rename itself last.
    ASSERT_EQ(flush_file(made.fd), 0);
    std::string temp = made.name;
    if (temp.empty()) {
      bool by_descriptor = true;
      temp = next_name();
      ASSERT_EQ(link_temporary_file(made.fd, dir_fd_, temp, by_descriptor), 0);
    }
    ASSERT_EQ(::renameat(dir_fd_, temp.c_str(), dir_fd_, "saved"), 0);
    ASSERT_EQ(flush_directory(dir_fd_), 0);
    ::close(made.fd);
    EXPECT_EQ(names(), Strings{"saved"});
    int saved = ::openat(dir_fd_, "saved", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(read_all(saved), "complete");
    ::close(saved);
    ::unlinkat(dir_fd_, "saved", 0);
  }
}

TEST_F(TemporaryFiles, AnUnlinkableOneIsGoneWithItsDescriptor) {
  TemporaryFile made = make_temporary_file(dir_fd_, O_RDWR, 0600, Linkable::no, true, next_name);
  ASSERT_GE(made.fd, 0) << made.error;
  // A file that did get a name loses it here, so in both cases only the descriptor keeps the file
  // alive.
  if (!made.name.empty()) {
    ASSERT_EQ(::unlinkat(dir_fd_, made.name.c_str(), 0), 0);
  }
  ASSERT_EQ(::write(made.fd, "spool", 5), 5);
  EXPECT_EQ(read_all(made.fd), "spool");
  ::close(made.fd);
  EXPECT_EQ(names(), Strings{});
}

TEST_F(TemporaryFiles, ANameAlwaysTakenFailsWithoutTouchingIt) {
  ::close(file_with(taken_name(), "theirs"));
  TemporaryFile made =
      make_temporary_file(dir_fd_, O_WRONLY, 0600, Linkable::yes, false, taken_name);
  EXPECT_EQ(made.fd, -1);
  EXPECT_EQ(made.error, EEXIST);
  int kept = ::openat(dir_fd_, taken_name().c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(read_all(kept), "theirs");
  ::close(kept);
}

TEST_F(TemporaryFiles, ALinkOverATakenNameIsRefused) {
  if (portable_fallbacks()) {
    bool by_descriptor = true;
    EXPECT_EQ(link_temporary_file(dir_fd_, dir_fd_, "x", by_descriptor), EOPNOTSUPP);
    return;
  }
  ::close(file_with(taken_name(), "theirs"));
  TemporaryFile made = make_temporary_file(dir_fd_, O_WRONLY, 0600, Linkable::yes, true, next_name);
  ASSERT_GE(made.fd, 0);
  for (bool by_descriptor : {true, false}) {
    // The same open file is offered twice, once for each starting value of by_descriptor; neither
    // may replace the taken name or add another.
    EXPECT_EQ(link_temporary_file(made.fd, dir_fd_, taken_name(), by_descriptor), EEXIST);
  }
  ::close(made.fd);
  EXPECT_EQ(names(), Strings{taken_name()});
}

class Flush : public testing::ScratchDir {};

TEST_F(Flush, AFileAndADirectoryReachTheDiskAndABadDescriptorSaysSo) {
  int file = file_with("f", "data");
  EXPECT_EQ(flush_file(file), 0);
  EXPECT_EQ(flush_directory(dir_fd_), 0);
  ::close(file);
  // The variable still holds the closed number, and nothing has been opened since that could have
  // taken it over.
  EXPECT_EQ(flush_file(file), EBADF);
  EXPECT_EQ(flush_directory(file), EBADF);
}

class CopyRange : public testing::ScratchDir {};

TEST_F(CopyRange, TheRangeLandsAtTheTargetsPosition) {
  std::string source(300 * 1024, '\0');
  // Byte i is 'A' + i % 26, so a copy from a wrong offset shows unless it is off by a multiple of
  // 26. Offset 3 with length 5 gives "DEFGH".
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('A' + i % 26);
  int from = file_with("from", source);
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
  };
  const Case cases[] = {
      {"nothing", 10, 0},
      {"a few bytes", 3, 5},
      {"more than one piece", 1000, 200 * 1024},
      {"to the end", 100, source.size() - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Truncated anew for each case, with its position left at 5, after "head:"; the copy must go
    // on from there and keep those bytes.
    int to = file_with("to", "head:");
    EXPECT_EQ(copy_range(from, c.offset, to, c.length), 0);
    EXPECT_EQ(read_all(to), "head:" + source.substr(c.offset, c.length));
    ::close(to);
  }
  ::close(from);
}

TEST_F(CopyRange, AShortSourceIsAnIoErrorAndAPipeIsCopiedByHand) {
  int from = file_with("from", "0123456789");
  int to = file_with("to", "");
  // Only 5 bytes follow offset 5 in the 10-byte source, half of what is asked for.
  EXPECT_EQ(copy_range(from, 5, to, 10), EIO);
  ::close(to);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_EQ(copy_range(from, 2, pipe_ends[1], 4), 0);
  char got[4];
  ASSERT_EQ(::read(pipe_ends[0], got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "2345");
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ::close(from);
}

class FileTimes : public testing::ScratchDir {};

TEST_F(FileTimes, TheModificationTimeOfATouchedFileToTheNanosecond) {
  int file = file_with("f", "x");
  // futimens takes the access time first and the modification time second; two different values
  // show which one is read.
  const timespec times[2] = {{1000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(::futimens(file, times), 0);
  struct stat st;
  ASSERT_EQ(::fstat(file, &st), 0);
  timespec mtime = modification_time(st);
  EXPECT_EQ(mtime.tv_sec, 1234567890);
  EXPECT_EQ(mtime.tv_nsec, 123456789);
  ::close(file);
}

TEST(FileTimesField, ARecordWithTheOtherFieldName) {
  // Has no st_mtim, so the call below compiles only if modification_time goes by the field a type
  // has.
  struct OtherStat {
    timespec st_mtimespec;
  };
  OtherStat st{{42, 7}};
  timespec mtime = modification_time(st);
  EXPECT_EQ(mtime.tv_sec, 42);
  EXPECT_EQ(mtime.tv_nsec, 7);
}

}  // namespace
}  // namespace quernix::platform
