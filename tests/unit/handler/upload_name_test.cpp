#include "handler/upload_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quernix::handler {
namespace {

TEST(SavedFileName, KeepsTheLastComponentOnly) {
  struct Case {
    std::string client;
    std::string saved;
  };
  for (const Case& c :
       {Case{"a.txt", "a.txt"}, Case{"../../x.txt", "x.txt"}, Case{"/etc/x.txt", "x.txt"},
        Case{"dir/sub/.hidden", ".hidden"}, Case{"back\\slash.txt", "back\\slash.txt"},
        Case{"...", "..."}, Case{"a b\xC3\xA9.txt", "a b\xC3\xA9.txt"},
        Case{".quernix-upload", ".quernix-upload"},
        Case{"x.quernix-upload-1", "x.quernix-upload-1"}, Case{".quernix-upload-/a", "a"}}) {
    auto name = saved_file_name(c.client);
    ASSERT_TRUE(name) << c.client;
    EXPECT_EQ(*name, c.saved);
  }
}

// Names of no file, and the names of an upload's hidden files, which a client must never reach.
TEST(SavedFileName, RefusesNamesOfNoFile) {
  const std::string kReserved = "names starting with \".quernix-upload-\" are reserved";
  struct Case {
    std::string client;
    std::string message;
  };
  for (const Case& c :
       {Case{"", "Invalid file name \"\""}, Case{".", "Invalid file name \".\""},
        Case{"..", "Invalid file name \"..\""}, Case{"a/..", "Invalid file name \"..\""},
        Case{"dir/", "Invalid file name \"\""},
        Case{std::string("a\0b", 3), "File name contains a NUL byte"},
        Case{".quernix-upload-", "Invalid file name \".quernix-upload-\": " + kReserved},
        Case{"../.quernix-upload-k2j4h5g6f7d8",
             "Invalid file name \".quernix-upload-k2j4h5g6f7d8\": " + kReserved}}) {
    auto name = saved_file_name(c.client);
    ASSERT_FALSE(name) << c.client;
    EXPECT_EQ(name.error().kind(), util::IoErrorKind::invalid_input);
    EXPECT_EQ(name.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quernix::handler
