#include "util/console.hpp"

#include <gtest/gtest.h>

namespace quernix::util {
namespace {

TEST(EscapeControlBytes, OnlyControlBytesAreEscaped) {
  EXPECT_EQ(escape_control_bytes("a\x1b[31mb"), "a\\x1b[31mb");
  EXPECT_EQ(escape_control_bytes(std::string("\0\n\x7f", 3)), "\\x00\\x0a\\x7f");
  EXPECT_EQ(escape_control_bytes("caf\xC3\xA9 ~\\"), "caf\xC3\xA9 ~\\");
}

TEST(EscapeControlBytes, C1ControlsAreEscaped) {
  EXPECT_EQ(escape_control_bytes("a\xC2\x9B"
                                 "31mb"),
            "a\\xc2\\x9b31mb");  // CSI
  EXPECT_EQ(escape_control_bytes("\xC2\x80\xC2\x9D"), "\\xc2\\x80\\xc2\\x9d");
  // Neighbours that are printable stay: U+00A0, U+00A9, and U+0100 (C4 80).
  EXPECT_EQ(escape_control_bytes("\xC2\xA0\xC2\xA9\xC4\x80"), "\xC2\xA0\xC2\xA9\xC4\x80");
  EXPECT_EQ(escape_control_bytes("end\xC2"), "end\xC2");  // a lone lead byte at the end
}

}  // namespace
}  // namespace quernix::util
