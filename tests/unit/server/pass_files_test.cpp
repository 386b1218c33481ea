/*
 * Exercises a table that shares open files between callers for the length of one pass, using real
 * files in a temporary directory. Opening a path hands out a counted descriptor together with its
 * stat data, and the table holds a share of its own until `end_pass()` drops it. The tests play
 * the event loop: the callback given to the table only counts, so a pass lasts until a test ends
 * it. Sharing is judged by descriptor numbers, which prove something only while the descriptors
 * compared are both still open.
 */
#include "server/pass_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quernix::server {
namespace {

namespace fs = std::filesystem;

// Asks about the number, not the file: once closed, a number may be handed out again and would
// read as open. Callers therefore open nothing between the expected close and this check.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

class PassFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/quernix-pass-files-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so a stat made
    // after the return sees the full size.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }

  fs::path dir_;
  int passes_ = 0;
  // Declared after `passes_`, so the counter exists before the callback can be called and outlives
  // the table.
  PassFiles files_{[this] { ++passes_; }};
};

TEST_F(PassFilesTest, OneOpenPerPathWithinAPass) {
  std::string a = write("a.txt", "alpha");
  std::string b = write("b.txt", "beta!!");
  auto first = files_.open(a);
  auto again = files_.open(a);
  auto other = files_.open(b);
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->fd.get(), again->fd.get());
  EXPECT_EQ(first->st.st_ino, again->st.st_ino);
  EXPECT_NE(first->fd.get(), other->fd.get());
  EXPECT_EQ(first->st.st_size, 5);
  EXPECT_EQ(other->st.st_size, 6);
  EXPECT_EQ(files_.size(), 2u);
  EXPECT_EQ(passes_, 1) << "the end of the pass is arranged once, with its first file";
}

// Each change happens after the pass that opened the file has ended: the next open must see it.
TEST_F(PassFilesTest, NothingOutlivesThePass) {
  std::string path = write("f.txt", "old");
  struct Change {
    const char* what;
    void (*apply)(const std::string& path, const fs::path& dir);
    std::int64_t size;
  };
  const Change changes[] = {
      {"renamed over",
       [](const std::string& p, const fs::path& dir) {
         std::ofstream((dir / "new").string(), std::ios::binary) << "renamed!";
         fs::rename(dir / "new", p);
       },
       8},
      {"overwritten in place",
       [](const std::string& p, const fs::path&) {
         // Truncating keeps the inode, so here the size, 16 instead of 8, is what tells fresh stat
         // data from stale.
         std::ofstream(p, std::ios::binary | std::ios::trunc) << "in place, longer";
       },
       16},
      {"removed and recreated",
       [](const std::string& p, const fs::path&) {
         fs::remove(p);
         std::ofstream(p, std::ios::binary) << "x";
       },
       1},
  };
  // Holding it also keeps its number taken. Otherwise the next open could get the same number back
  // and the comparison below would fail for a correct table.
  auto held = files_.open(path);  // a body still being written keeps its descriptor
  ASSERT_TRUE(held);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    files_.end_pass();
    EXPECT_EQ(files_.size(), 0u);
    c.apply(path, dir_);
    auto fresh = files_.open(path);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->fd.get(), held->fd.get());
    EXPECT_EQ(fresh->st.st_size, c.size);
    struct stat now;
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(fresh->st.st_ino, now.st_ino);
    // The older descriptor is let go only now, after the comparison; the newer one takes its place
    // for the next round.
    held = std::move(fresh);
  }
  // One pass for the open before the loop and one for each of the three changes: ending a pass
  // lets the next open announce a new one.
  EXPECT_EQ(passes_, 4);
}

TEST_F(PassFilesTest, TheDescriptorClosesWithItsLastHolder) {
  std::string path = write("f.txt", "content");
  int fd = -1;
  {
    auto body1 = files_.open(path);
    ASSERT_TRUE(body1);
    fd = body1->fd.get();
    {
      auto body2 = files_.open(path);
      ASSERT_TRUE(body2);
      EXPECT_EQ(body2->fd.owners(), 3);  // two bodies and the table
    }
    files_.end_pass();
    EXPECT_TRUE(is_open(fd)) << "the pass ended while a body still uses the file";
    // Three owners became two when `body2` left its scope, and one when the table dropped its
    // share.
    EXPECT_EQ(body1->fd.owners(), 1);
  }
  EXPECT_FALSE(is_open(fd));

  // Without a holder left, the end of the pass closes it.
  auto opened = files_.open(path);
  ASSERT_TRUE(opened);
  fd = opened->fd.get();
  // Overwriting the result with an error destroys the file it held, which leaves the table as the
  // only owner.
  opened = util::IoError::from_errno(ENOENT);
  EXPECT_TRUE(is_open(fd));
  files_.end_pass();
  EXPECT_FALSE(is_open(fd));
}

// What is not a regular file is opened for each caller and never kept; nor is a failure.
TEST_F(PassFilesTest, OnlyRegularFilesAreShared) {
  fs::create_directory(dir_ / "sub");
  std::string fifo = (dir_ / "pipe").string();
  // No writer ever opens this pipe, so the test finishes only if `open` does not wait for one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {(dir_ / "sub").string(), fifo}) {
    SCOPED_TRACE(path);
    auto one = files_.open(path);
    auto two = files_.open(path);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->fd.get(), two->fd.get());
    EXPECT_EQ(one->fd.owners(), 1);
  }
  std::string later = (dir_ / "later.txt").string();
  auto missing = files_.open(later);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), util::IoErrorKind::not_found);
  write("later.txt", "now here");
  auto found = files_.open(later);
  ASSERT_TRUE(found) << "a failure must not be kept for the rest of the pass";
  EXPECT_EQ(found->st.st_size, 8);
  // Only `later.txt` counts: the directory, the pipe and the failed open took no place.
  EXPECT_EQ(files_.size(), 1u);
}

// A pass with more distinct files than the table keeps: the extra ones are opened for their
// caller alone, and those kept are still shared.
TEST_F(PassFilesTest, KeepsABoundedNumberOfFiles) {
  std::vector<int> kept;
  for (std::size_t i = 0; i < PassFiles::kMaxFiles; ++i) {
    // `opened` ends with each round, so from then on only the table's share keeps the recorded
    // descriptor open.
    auto opened = files_.open(write("f" + std::to_string(i), std::to_string(i)));
    ASSERT_TRUE(opened);
    kept.push_back(opened->fd.get());
  }
  std::string extra = write("extra", "extra");
  auto one = files_.open(extra);
  auto two = files_.open(extra);
  ASSERT_TRUE(one && two);
  EXPECT_NE(one->fd.get(), two->fd.get());
  EXPECT_EQ(one->fd.owners(), 1);
  EXPECT_EQ(files_.size(), PassFiles::kMaxFiles);
  auto first = files_.open((dir_ / "f0").string());
  ASSERT_TRUE(first);
  // All the kept descriptors are still open, so a second open of `f0` would have shown a different
  // number.
  EXPECT_EQ(first->fd.get(), kept.front());
}

}  // namespace
}  // namespace quernix::server
