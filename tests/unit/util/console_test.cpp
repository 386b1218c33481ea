#include "util/console.hpp"

#include <gtest/gtest.h>

namespace quernix::util {
namespace {

TEST(EscapeControlBytes, OnlyControlBytesAreEscaped) {
  EXPECT_EQ(escape_control_bytes("a\x1b[31mb"), "a\\x1b[31mb");
  EXPECT_EQ(escape_control_bytes(std::string("\0\n\x7f", 3)), "\\x00\\x0a\\x7f");
  EXPECT_EQ(escape_control_bytes("caf\xC3\xA9 ~\\"), "caf\xC3\xA9 ~\\");
}

}  // namespace
}  // namespace quernix::util
