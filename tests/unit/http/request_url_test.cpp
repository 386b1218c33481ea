#include "http/request_url.hpp"

#include <gtest/gtest.h>

namespace quernix::http {
namespace {

std::optional<std::string> url_of(std::string_view target, std::optional<std::string> host,
                                  unsigned version = 11, int host_fields = 1) {
  boost::beast::http::request_header<> head;
  head.method(Verb::get);
  head.target(target);
  head.version(version);
  for (int i = 0; host && i < host_fields; ++i) head.insert(Field::host, *host);
  auto local = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 8000);
  return request_url("http", head, local);
}

TEST(RequestUrl, FormsAbsoluteUrls) {
  EXPECT_EQ(url_of("/a/b?x=1", "example.com:8080"), "http://example.com:8080/a/b?x=1");
  EXPECT_EQ(url_of("/", "Example.COM:80"), "http://example.com/");
  EXPECT_EQ(url_of("/a%20b", "[::1]:9000"), "http://[::1]:9000/a%20b");
  EXPECT_EQ(url_of("/x", std::nullopt, 10), "http://127.0.0.1:8000/x");
  EXPECT_EQ(url_of("http://other:1/p?q", "ignored"), "http://other:1/p?q");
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

}  // namespace
}  // namespace quernix::http
