/*
 * Checks encode_link_path in two ways: a table of whole paths fixes how segments are joined and
 * which characters are escaped, and a sweep over the 256 byte values holds each to itself or an
 * uppercase escape.
 */
#include "web/link_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quernix::web {
namespace {

TEST(EncodeLinkPath, EscapesTheLinkSegmentSetAndJoinsWithSlash) {
  struct Case {
    std::vector<std::string> segments;
    std::string link;
  };
  // An empty segment still gets its slash, yet no segments and one empty segment both give an
  // empty link.
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"docs", "a b"}, "docs/a%20b"},
      {{"100%"}, "100%25"},
      {{"x/y"}, "x%2Fy"},
      {{"\xC3\xBC.txt"}, "%C3%BC.txt"},
      {{"a", "", "b"}, "a//b"},
      {{"docs", ""}, "docs/"},
      {{"\"#%/<>?`{}"}, "%22%23%25%2F%3C%3E%3F%60%7B%7D"},
      // "&" and "\" are escaped too, so no link reads as an entity or a second separator.
      {{"a&b"}, "a%26b"},
      {{"x&copy.txt"}, "x%26copy.txt"},
      {{"back\\slash.txt"}, "back%5Cslash.txt"},
      {{std::string("\x00\x01\x1F\x7F\x80\xFF", 6)}, "%00%01%1F%7F%80%FF"},
      {{"AZaz09-._~!$'()*+,;=:[]^|@"}, "AZaz09-._~!$'()*+,;=:[]^|@"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_link_path(c.segments), c.link) << c.link;
}

TEST(EncodeLinkPath, EveryByteIsKeptOrEscapedInUppercaseHex) {
  for (int b = 0; b < 256; ++b) {
    std::vector<std::string> segment = {std::string(1, static_cast<char>(b))};
    std::string link = encode_link_path(segment);
    // One character means the byte was kept; which bytes may be kept is settled only by the table
    // above.
    if (link.size() == 1) {
      EXPECT_EQ(link[0], static_cast<char>(b));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      // The outer parentheses stop the macro from splitting at the commas. Byte 47 gives kHex[2]
      // and kHex[15], so "%2F".
      EXPECT_EQ(link, (std::string{'%', kHex[b >> 4], kHex[b & 15]})) << b;
    }
  }
}

}  // namespace
}  // namespace quernix::web
