#include "web/request_url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "web/url.hpp"

namespace quernix::web {
namespace {

// The shortcut must give exactly what the general parser gives, text and parts, or step aside;
// forming a request URL gives the parser's URL either way, also from a kept origin.
TEST(SimpleUrl, AgreesWithTheGeneralParserOrStepsAside) {
  struct Case {
    std::string_view scheme, authority, target;
    bool simple;  // whether the shortcut is expected to take it
  };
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
    auto general = parse_url_text(text);
    auto formed = form_request_url(c.scheme, c.authority, c.target);
    ASSERT_EQ(formed.has_value(), general.has_value()) << text;
    if (formed) {
      EXPECT_EQ(*formed, *general) << text;
    }

    auto fast = simple_url(c.scheme, c.authority, c.target);
    EXPECT_EQ(fast.has_value(), c.simple) << text;
    if (!fast) continue;
    auto parsed = parse_url(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(fast->text, parsed->href()) << text;
    ASSERT_TRUE(general) << text;
    EXPECT_EQ(*fast, *general) << text;
    std::string origin(fast->origin());
    EXPECT_EQ(form_request_url(c.scheme, c.authority, c.target, &origin), fast) << text;
  }
}

// The parts of a formed URL are those of the serialisation, whichever way it was formed: the
// parser moves the path's end before a fragment, encodes, and drops dot segments.
TEST(FormRequestUrl, LocatesOriginPathAndQuery) {
  struct Case {
    std::string_view authority, target;
    std::string_view origin, path, query;
    bool plain;
  };
  const Case cases[] = {
      {"h:8000", "/a/b?x=1", "http://h:8000", "/a/b", "x=1", true},
      {"h", "/a%20b?", "http://h", "/a%20b", "", false},
      {"h", "/a/../b?q=/../", "http://h", "/b", "q=/../", true},
      {"h", "/a b", "http://h", "/a%20b", "", false},
      {"h", "/p#f?x", "http://h", "/p", "", true},
      {"h", "/p?q#f?x", "http://h", "/p", "q", true},
      {"[::1]:9", "/%2e%2E/x", "http://[::1]:9", "/x", "", true},
      {"u@h", "/x", "http://u@h", "/x", "", true},
  };
  for (const Case& c : cases) {
    auto url = form_request_url("http", c.authority, c.target);
    ASSERT_TRUE(url) << c.target;
    EXPECT_EQ(url->origin(), c.origin) << c.target;
    EXPECT_EQ(url->path_text(), c.path) << c.target;
    EXPECT_EQ(url->query_text(), c.query) << c.target;
    EXPECT_EQ(url->plain_path, c.plain) << c.target;
  }
}

TEST(FormRequestUrl, RefusesWhatIsNoUrlWithAHost) {
  for (std::string_view authority : {"", "[::1", "h:99999", "a b"}) {
    EXPECT_FALSE(form_request_url("http", authority, "/")) << authority;
  }
  EXPECT_FALSE(parse_url_text("mailto:x@y"));  // a URL, but without a host
}

}  // namespace
}  // namespace quernix::web
