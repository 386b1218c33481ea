/*
 * Checks that only "%" with two hex digits after it is decoded; cut or malformed escapes and "+"
 * pass through unchanged.
 */
#include "web/percent.hpp"

#include <gtest/gtest.h>

namespace quernix::web {
namespace {

TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  EXPECT_EQ(percent_decode("%2f%2F"), "//");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("%00"), std::string("\0", 1));
}

}  // namespace
}  // namespace quernix::web
