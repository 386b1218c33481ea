/*
 * Checks when a path counts as plain and how a URL string is cut into origin, path and query. The
 * second test takes is_plain_path as its reference for the plain_path flag, so it relies on the
 * first.
 */
#include "web/url_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quernix::web {
namespace {

// Plain: nothing that decoding or dot-segment removal would change, and nothing outside
// printable ASCII.
TEST(PlainPath, IsPrintableAsciiWithoutPercentOrDotSegment) {
  struct Case {
    std::string_view path;
    bool plain;
  };
  // Dots matter only when they fill a whole segment, so "/..." and "/..b" stay plain. The last
  // case gives its length because a bare literal would end at the NUL.
  const Case cases[] = {
      {"", true},
      {"/", true},
      {"/a/b.txt", true},
      {"//a//b/", true},
      {"/...", true},
      {"/.a/..b/a.", true},
      {"/~!$&'()*+,;=:@", true},
      {"/a%20b", false},
      {"/100%", false},
      {"/.", false},
      {"/..", false},
      {"/./a", false},
      {"/a/../b", false},
      {"/a/..", false},
      {".", false},
      {"/a b", false},
      {"/a\tb", false},
      {"/a\x7F", false},
      {"/caf\xC3\xA9", false},
      {std::string_view("/a\0b", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_path(c.path), c.plain) << c.path;
}

TEST(LocateUrl, FindsPathAndQuery) {
  struct Case {
    std::string_view url, origin, path, query;
  };
  const Case cases[] = {
      {"http://h/a/b?x=1&y", "http://h", "/a/b", "x=1&y"},
      {"http://h:8000/", "http://h:8000", "/", ""},
      {"http://h/p?q#frag", "http://h", "/p", "q"},
      {"http://h/p#frag?x", "http://h", "/p", ""},
      {"http://h", "http://h", "", ""},
      {"http://h?q", "http://h", "", "q"},
      {"http://h#f", "http://h", "", ""},
  };
  for (const Case& c : cases) {
    UrlText url = locate_url(std::string(c.url));
    // The text keeps the fragment, though none of the three parts includes it.
    EXPECT_EQ(url.text, c.url);
    EXPECT_EQ(url.origin(), c.origin) << c.url;
    EXPECT_EQ(url.path_text(), c.path) << c.url;
    EXPECT_EQ(url.query_text(), c.query) << c.url;
    EXPECT_EQ(url.plain_path, is_plain_path(c.path)) << c.url;
  }
}

}  // namespace
}  // namespace quernix::web
