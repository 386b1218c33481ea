#include "server/head_scan.hpp"

#include "../support/head_agreement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quernix::server {
namespace {

using test_support::compare_head_readers;

const char* outcome_name(HeadScan outcome) {
  switch (outcome) {
    case HeadScan::complete:
      return "complete";
    case HeadScan::incomplete:
      return "incomplete";
    case HeadScan::declined:
      return "declined";
  }
  return "?";
}

// The heads of ordinary clients are read by the scanner, as the full parser reads them, and
// each of their beginnings waits for more, as the parser does.
TEST(HeadScan, OrdinaryHeadsAreReadAsTheParserReadsThem) {
  const std::vector<std::string> heads = {
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /a%20b?q=1&r=%C3%A9 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: curl/7.88.1\r\n"
      "Accept: */*\r\n\r\n",
      // A browser's navigation, with values holding spaces, tabs, quotes and UTF-8.
      "GET /docs/page.html HTTP/1.1\r\nHost: example.test\r\nConnection: keep-alive\r\n"
      "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\nsec-ch-ua-mobile: ?0\r\n"
      "Upgrade-Insecure-Requests: 1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
      "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n"
      "X-Tabbed:\tone\t two \t\r\nX-Utf8: caf\xc3\xa9\r\n\r\n",
      "HEAD /f HTTP/1.0\r\n\r\n",
      "GET /f HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
      "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /f HTTP/1.1\r\nHost: x\r\nProxy-Connection: keep-alive\r\n\r\n",
      "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 0012\r\nExpect: 100-continue\r\n\r\nbody",
      "PUT /u HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999999999999999\r\n\r\n",
      "BREW /pot HTTP/1.1\r\nHost: x\r\nX-Empty:\r\nX-Blank:   \r\n\r\nGET / HTTP/1.1\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET http://elsewhere.example/a?b HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /\xff\x80 HTTP/1.1\r\nhOsT: x\r\nX-High: \xfe\xff\r\n\r\n",
  };
  for (const std::string& head : heads) {
    auto whole = compare_head_readers(head);
    EXPECT_EQ(whole.outcome, HeadScan::complete) << head;
    EXPECT_TRUE(whole.agree) << head;
    for (std::size_t n = 0; n < whole.scanned.value_or(test_support::ReadHead{}).size; ++n) {
      auto part = compare_head_readers(std::string_view(head).substr(0, n));
      EXPECT_EQ(part.outcome, HeadScan::incomplete) << n << " bytes of " << head;
      EXPECT_TRUE(part.agree) << n << " bytes of " << head;
    }
  }
}

// What the scanner does not read, whether valid or not, is left to the parser, at the first
// byte that shows it: other versions, transfer codings, upgrades, lists in Connection, more
// or other Content-Length values, folded lines, bare line feeds, controls and blanks where
// none belong, and an empty method or target.
TEST(HeadScan, OtherFormsAreLeftToTheParser) {
  const std::vector<std::string> heads = {
      "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.2\r\nHost: x\r\n\r\n",
      "GET / http/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n\n",
      "GET / HTTP/1.1 \r\nHost: x\r\n\r\n",
      "GET  / HTTP/1.1\r\nHost: x\r\n\r\n",
      " GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "G(T / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /a\x7f HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /a\tb HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
      "GET / HTTP/1.1\r\n: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHo\"st: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n  folded\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\n\tfolded\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\x01"
      "b\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\x7f"
      "b\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n",
      // Heads cut right after the byte that shows their form.
      "GET / HTTP/1.1\r\nHost: a\x01",
      "GET / HTTP/1.1\r\nHost: a\n",
      "GET / HTTP/1.1\r\nHost: a\r\n\t",
      "GET / HTTP/1.1\r\nHost ",
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nConnection: TE\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551616\r\n\r\n",
  };
  for (const std::string& head : heads) {
    auto result = compare_head_readers(head);
    EXPECT_EQ(result.outcome, HeadScan::declined) << outcome_name(result.outcome) << ": " << head;
  }
}

// A head of the common form read into a request used before holds this head's line and
// fields alone.
TEST(HeadScan, ARequestUsedBeforeHoldsTheNewHeadAlone) {
  test_support::TestServices services;
  http::Request request(services);
  ASSERT_EQ(scan_common_head("BREW /a HTTP/1.0\r\nX-Old: 1\r\nX-Older: 2\r\n\r\n", request).outcome,
            HeadScan::complete);
  ScannedHead scan = scan_common_head("GET /b HTTP/1.1\r\nHost: h\r\n\r\n", request);
  ASSERT_EQ(scan.outcome, HeadScan::complete);
  EXPECT_EQ(request.method(), http::Verb::get);
  EXPECT_EQ(request.method_text(), "GET");
  EXPECT_EQ(request.target(), "/b");
  EXPECT_EQ(request.version(), 11u);
  ASSERT_EQ(request.headers().size(), 1u);
  EXPECT_EQ(request.headers()[http::Field::host], "h");
  EXPECT_TRUE(scan.keep_alive);
  EXPECT_FALSE(scan.content_length);
}

}  // namespace
}  // namespace quernix::server
