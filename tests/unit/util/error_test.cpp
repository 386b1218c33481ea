#include "util/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quernix::util {
namespace {

TEST(OsError, TextAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(StringError, DisplayAndDebug) {
  StringError e("Empty \"range\" set");
  EXPECT_EQ(e.message(), "Empty \"range\" set");
  EXPECT_EQ(e.debug(), "StringError(\"Empty \\\"range\\\" set\")");
}

}  // namespace
}  // namespace quernix::util
