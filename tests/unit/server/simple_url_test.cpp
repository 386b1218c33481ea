/*
 * Runs simple_url over a table of scheme, authority and target and holds it against
 * web::parse_url. Where the shortcut gives a value, it must equal the href parsed from the joined
 * text; where it gives none, the general parser is not consulted.
 */
#include "server/simple_url.hpp"

#include <gtest/gtest.h>

#include "web/url.hpp"

namespace quernix::server {
namespace {

// The shortcut must give exactly what the general parser gives, or step aside.
TEST(SimpleUrl, AgreesWithTheGeneralParserOrStepsAside) {
  struct Case {
    std::string_view scheme, authority, target;
    bool simple;  // whether the shortcut is expected to take it
  };
  // Some accepted rows are not a plain join under the URL standard: capitals in the host become
  // lower case, and a port goes when it is the scheme's default, so 443 is dropped under https
  // while 80 stays. Limits come in pairs, such as port 65535 taken and 65536 refused. Dots count
  // only as whole path segments, plain or percent-encoded; in a query they pass.
  const Case cases[] = {
      {"http", "127.0.0.1:8000", "/a/b?x=1&y", true},
      {"http", "Example.COM", "/", true},
      {"http", "example.com:80", "/p", true},
      {"https", "example.com:443", "/p", true},
      {"https", "example.com:80", "/p", true},
      {"http", "my-host.local:65535", "/%20%FF/x.txt", true},
      {"http", "a1.b2", "//double//slash/", true},
      {"http", "h", "/q?a=%2e&b=..", true},
      {"http", "h", "/a|b^c~!$&()*+,;=:@[]", true},
      {"http", "h:0", "/", true},
      {"http", "127.1", "/", false},       // IPv4 shorthand
      {"http", "0x7f.0.0.1", "/", false},  // hexadecimal IPv4
      {"http", "1.2.3.04", "/", false},    // leading zero
      {"http", "1.2.3.256", "/", false},   // out of range
      {"http", "a.b.123", "/", false},     // numeric last label
      {"http", "xn--nxasmq6b.com", "/", false},
      {"http", "a..b", "/", false},
      {"http", "host.", "/", false},
      {"http", "h:080", "/", false},
      {"http", "h:", "/", false},
      {"http", "h:65536", "/", false},
      {"http", "[::1]:8000", "/", false},
      {"http", "h_1", "/", false},
      {"http", "h", "/a/../b", false},
      {"http", "h", "/a/./b", false},
      {"http", "h", "/a/%2E%2e/b", false},
      {"http", "h", "/a b", false},
      {"http", "h", "/a\\b", false},
      {"http", "h", "/it's", false},
      {"http", "h", "/a#frag", false},
      {"http", "h", "/caf\xC3\xA9", false},
      {"http", "h", "/..", false},
  };
  for (const Case& c : cases) {
    std::string text =
        std::string(c.scheme) + "://" + std::string(c.authority) + std::string(c.target);
    auto fast = simple_url(c.scheme, c.authority, c.target);
    EXPECT_EQ(fast.has_value(), c.simple) << text;
    // There is no value to compare, and the dereference below needs one.
    if (!fast) continue;
    auto parsed = web::parse_url(text);
    // Fatal, unlike the check on has_value, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*fast, parsed->href()) << text;
  }
}

}  // namespace
}  // namespace quernix::server
