#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/body.hpp"

namespace quernix::http {
namespace {

namespace fs = std::filesystem;

class FileSegmentRead : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quernix-segment-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    path_ = (dir_ / "f.bin").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
  }
  util::SharedFd open() { return util::UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)); }
  // The segment's bytes, read until its end or an error, which is left in `ec`.
  static std::string read(FileSegment segment, std::error_code& ec) {
    std::string out(static_cast<std::size_t>(segment.length), '\0');
    std::size_t filled = 0;
    while (std::size_t n = read_segment(segment, std::span(out).subspan(filled), ec)) filled += n;
    out.resize(filled);
    return out;
  }

  fs::path dir_;
  std::string path_;
};

// Answers that share a descriptor share the first reading of a small file's bytes; a new
// open, a segment that is not the file's start, and an answer that shares the descriptor with
// no other, read the file as it is.
TEST_F(FileSegmentRead, OwnersOfOneDescriptorShareTheFirstReading) {
  write("first content");
  util::SharedFd fd = open();
  util::SharedFd other = fd;  // another answer's; `fd` is the pass's table of open files
  std::error_code ec;
  EXPECT_EQ(read({fd, 0, 13}, ec), "first content");
  write("later content");
  EXPECT_EQ(read({fd, 0, 13}, ec), "first content");
  EXPECT_EQ(read({fd, 0, 5}, ec), "first");
  EXPECT_EQ(read({fd, 1, 4}, ec), "ater");
  EXPECT_EQ(read({open(), 0, 13}, ec), "later content");
  util::SharedFd alone = open();  // the table's, with the reading answer's the only other
  EXPECT_EQ(read({alone, 0, 13}, ec), "later content");
  write("final content");
  EXPECT_EQ(read({alone, 0, 13}, ec), "final content");
  EXPECT_FALSE(ec);
}

// A first reading that came short (the file shrank) is not shared: the next answer finds the
// file shorter than its segment too, and fails.
TEST_F(FileSegmentRead, AShortReadingIsNotShared) {
  write("0123456789");
  util::SharedFd fd = open();
  util::SharedFd other = fd;
  ASSERT_EQ(::truncate(path_.c_str(), 4), 0);
  for (int answer = 0; answer < 2; ++answer) {
    std::error_code ec;
    EXPECT_EQ(read({fd, 0, 10}, ec), "0123");
    EXPECT_TRUE(ec);
  }
}

}  // namespace
}  // namespace quernix::http
