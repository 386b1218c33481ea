#include "server/request_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace quernix::server {
namespace {

util::Result<web::UrlText, NoRequestUrl> formed(std::string_view target,
                                                std::optional<std::string> host,
                                                unsigned version = 11, int host_fields = 1,
                                                OriginMemo* memo = nullptr) {
  http::RequestFields fields;
  for (int i = 0; host && i < host_fields; ++i) fields.add(http::Field::host, *host);
  auto local = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 8000);
  return request_url("http", url_source(target, version, fields), local, memo);
}

// The URL formed, or nullopt when none is.
std::optional<std::string> url_of(std::string_view target, std::optional<std::string> host,
                                  unsigned version = 11, int host_fields = 1) {
  auto url = formed(target, std::move(host), version, host_fields);
  if (!url) return std::nullopt;
  return std::move(url->text);
}

TEST(RequestUrl, FormsAbsoluteUrls) {
  EXPECT_EQ(url_of("/a/b?x=1", "example.com:8080"), "http://example.com:8080/a/b?x=1");
  EXPECT_EQ(url_of("/", "Example.COM:80"), "http://example.com/");
  EXPECT_EQ(url_of("/a%20b", "[::1]:9000"), "http://[::1]:9000/a%20b");
  EXPECT_EQ(url_of("/x", std::nullopt, 10), "http://127.0.0.1:8000/x");
  EXPECT_EQ(url_of("http://other:1/p?q", "ignored"), "http://other:1/p?q");
}

// One connection's requests in a row, with the origin kept between them, form what each
// would form alone: a changed host, its case, a refused one after a plain one, a target that
// needs the general parser after a plain one.
TEST(RequestUrl, KeptOriginChangesNothing) {
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/a", "example.com:8080"},
      {"/b?x", "example.com:8080"},
      {"/a/../c", "example.com:8080"},
      {"/a%2e/", "example.com:8080"},
      {"/", "Example.com:8080"},
      {"/", "example.com:80"},
      {"/", "a/b"},
      {"/d", "example.com:8080"},
      {"/", "[::1]:9000"},
      {"/e", "[::1]:9000"},
      {"/f", "xn--a.com"},
      {"/g", "example.com:8080"},
      {"*", "example.com:8080"},
      {"/h", ""},
  };
  OriginMemo memo;
  for (const auto& [target, host] : requests) {
    auto alone = formed(target, host);
    auto kept = formed(target, host, 11, 1, &memo);
    ASSERT_EQ(bool(alone), bool(kept)) << target << " " << host;
    if (alone) {
      EXPECT_EQ(*alone, *kept) << target << " " << host;
    } else {
      EXPECT_EQ(alone.error(), kept.error()) << target << " " << host;
    }
  }
}

// The parts come with the URL, whichever form the target had and whichever way the URL was
// formed (kept origin, shortcut, parser).
TEST(RequestUrl, LocatesPathAndQuery) {
  struct Case {
    const char* target;
    const char* host;
    const char* path;
    const char* query;
    bool plain;
  };
  const Case cases[] = {
      {"/a/b?x=1", "h", "/a/b", "x=1", true},
      {"/a%20b?", "h", "/a%20b", "", false},
      {"/a/./b", "h", "/a/b", "", true},
      {"/x?q", "[::1]:9", "/x", "q", true},
      {"http://other/p/q?r", "h", "/p/q", "r", true},
      {"HTTP://other", "h", "/", "", true},
  };
  OriginMemo memo;
  for (const Case& c : cases) {
    for (OriginMemo* kept : {static_cast<OriginMemo*>(nullptr), &memo, &memo}) {
      auto url = formed(c.target, c.host, 11, 1, kept);
      ASSERT_TRUE(url) << c.target;
      EXPECT_EQ(url->path_text(), c.path) << c.target;
      EXPECT_EQ(url->query_text(), c.query) << c.target;
      EXPECT_EQ(url->plain_path, c.plain) << c.target;
    }
  }
}

// The head's parts that name the URL: its target, version and "Host" fields in order.
TEST(UrlSource, TakesTheFirstHostAndCountsThemAll) {
  http::RequestFields fields;
  fields.add(http::Field::accept, "*/*");
  fields.add(http::Field::host, "first");
  fields.add("HOST", "second");
  UrlSource source = url_source("/t", 10, fields);
  EXPECT_EQ(source.target, "/t");
  EXPECT_EQ(source.version, 10u);
  EXPECT_EQ(source.host_count, 2u);
  EXPECT_EQ(source.host, "first");
  EXPECT_EQ(url_source("/t", 11, http::RequestFields()).host_count, 0u);
}

// An HTTP/2 stream's ":authority" is one more Host, unless a Host names the same host.
TEST(UrlSource, AuthorityStandsForHost) {
  struct Case {
    std::vector<std::string> hosts;
    std::size_t count;
    std::string_view host;
  };
  const std::vector<Case> cases = {
      {{}, 1, "a.example:8443"},
      {{"A.Example:8443"}, 1, "A.Example:8443"},
      {{"b.example"}, 2, "b.example"},
      {{"a.example:8443", "a.example:8443"}, 3, "a.example:8443"},
  };
  for (const Case& c : cases) {
    http::RequestFields fields;
    for (const std::string& host : c.hosts) fields.add(http::Field::host, host);
    UrlSource source = url_source("/t", fields, "a.example:8443");
    EXPECT_EQ(source.target, "/t");
    EXPECT_EQ(source.version, 11u);
    EXPECT_EQ(source.host_count, c.count) << c.hosts.size();
    EXPECT_EQ(source.host, c.host);
  }
}

TEST(RequestUrl, RefusesWhatIsNoUrl) {
  EXPECT_EQ(url_of("/", std::nullopt), std::nullopt);  // HTTP/1.1 without Host
  EXPECT_EQ(url_of("*", "x"), std::nullopt);           // neither path nor URL
  EXPECT_EQ(url_of("relative", "x"), std::nullopt);
  EXPECT_EQ(url_of("/", "a/b"), std::nullopt);  // Host that would add a path
  EXPECT_EQ(url_of("/", "user@host"), std::nullopt);
  EXPECT_EQ(url_of("/", "bad host"), std::nullopt);
  EXPECT_EQ(url_of("/", "[::1"), std::nullopt);  // does not parse
  EXPECT_EQ(url_of("/", ""), std::nullopt);
}

// The "Host" count is checked whatever form the target has: an absolute URL names the
// resource, but an HTTP/1.1 request still needs exactly one "Host".
TEST(RequestUrl, HostCountHoldsForAbsoluteForm) {
  EXPECT_EQ(url_of("http://x/a", std::nullopt), std::nullopt);
  EXPECT_EQ(url_of("http://x/a", "x", 11, 2), std::nullopt);
  EXPECT_EQ(url_of("/a", "x", 10, 2), std::nullopt);
  EXPECT_EQ(url_of("http://x/a", std::nullopt, 10), "http://x/a");
}

TEST(RequestUrl, NamesWhyNoUrlIsFormed) {
  struct Case {
    const char* target;
    std::optional<std::string> host;
    int host_fields;
    NoRequestUrl why;
  };
  const Case cases[] = {
      {"/", std::nullopt, 1, NoRequestUrl::host_count},
      {"http://x/a", "x", 2, NoRequestUrl::host_count},
      {"*", "x", 1, NoRequestUrl::target_form},
      {"/", "a/b", 1, NoRequestUrl::host_form},
      {"/", "", 1, NoRequestUrl::host_form},
      {"/", "bad host", 1, NoRequestUrl::host_form},
      {"/", "[::1", 1, NoRequestUrl::url_syntax},
      {"http://:1/", "x", 1, NoRequestUrl::url_syntax},
  };
  for (const Case& c : cases) {
    auto url = formed(c.target, c.host, 11, c.host_fields);
    ASSERT_FALSE(url) << c.target;
    EXPECT_EQ(url.error(), c.why) << c.target;
  }
}

}  // namespace
}  // namespace quernix::server
