#include "middlewares/request_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/error_page.hpp"
#include "http/failure.hpp"
#include "middlewares/log_path.hpp"
#include "test_request.hpp"
#include "web/url_text.hpp"

namespace quernix::middlewares {
namespace {

using test_support::make_request;

constexpr std::string_view kGreen = "\x1b[0m\x1b[1m\x1b[32m";
constexpr std::string_view kYellow = "\x1b[0m\x1b[1m\x1b[33m";
constexpr std::string_view kRed = "\x1b[0m\x1b[1m\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view fixed_time(util::TimestampClock&) {
  return "2020-07-15 09:03:05";
}

TEST(LogPath, DecodesAndEscapes) {
  struct Case {
    std::string_view encoded;
    std::string_view shown;
  };
  const std::vector<Case> cases = {
      {"/", "/"},
      {"/a%20b", "/a b"},
      {"/a+b", "/a+b"},
      {"/100%", "/100%"},
      {"/%zz%4", "/%zz%4"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt"},
      {"/%2F%2e%2E", "//.."},
      {"/%1b[31mred", "/\\x1b[31mred"},
      {"/a%0Ab%0d%09", "/a\\x0ab\\x0d\\x09"},
      {"/%00%7F%7f~", "/\\x00\\x7f\\x7f~"},
      {"/back\\slash", "/back\\slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_path_text(c.encoded), c.shown) << c.encoded;
    // A plain path is shown as it is, any other is built: the text is the same either way.
    for (bool plain : {false, web::is_plain_path(c.encoded)}) {
      std::string storage = "left over";
      EXPECT_EQ(log_path_text(c.encoded, plain, storage), c.shown) << c.encoded;
    }
  }
}

TEST(StatusStyle, FollowsTheStatusClass) {
  struct Case {
    unsigned status;
    color::Colour colour;
  };
  const std::vector<Case> cases = {
      {200, color::Colour::green},  {206, color::Colour::green},  {299, color::Colour::green},
      {100, color::Colour::yellow}, {199, color::Colour::yellow}, {304, color::Colour::yellow},
      {308, color::Colour::yellow}, {399, color::Colour::yellow}, {400, color::Colour::red},
      {401, color::Colour::red},    {500, color::Colour::red},    {99, color::Colour::red},
      {600, color::Colour::red},    {0, color::Colour::red},
  };
  for (const Case& c : cases) {
    const color::Style& style = status_style(c.status);
    EXPECT_EQ(style.foreground, c.colour) << c.status;
    EXPECT_TRUE(style.bold) << c.status;
  }
  // Built once and shared.
  EXPECT_EQ(&status_style(200), &status_style(201));
}

// Collects what the logger's printer writes to standard output.
class RequestLoggerTest : public ::testing::Test {
 protected:
  RequestLoggerTest() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~RequestLoggerTest() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string output() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  RequestLogger logger() const { return RequestLogger(color::Printer(fds_[1], -1), fixed_time); }

  int fds_[2] = {-1, -1};
};

TEST_F(RequestLoggerTest, PrintsOneLinePerAnswer) {
  struct Case {
    http::Verb method;
    std::string url;
    std::string peer;
    http::Status status;
    std::string line;
  };
  const std::string t = "[2020-07-15 09:03:05] - ";
  const std::vector<Case> cases = {
      {http::Verb::get, "http://h:8000/docs/app.js", "127.0.0.1", http::Status::ok,
       t + "127.0.0.1 - " + std::string(kGreen) + "200" + std::string(kReset) +
           " - GET /docs/app.js\n"},
      {http::Verb::get, "http://h/a%20b?x=1#f", "::1", http::Status::not_modified,
       t + "::1 - " + std::string(kYellow) + "304" + std::string(kReset) + " - GET /a b\n"},
      {http::Verb::post, "https://h/up/", "::ffff:10.1.2.3", http::Status::not_found,
       t + "10.1.2.3 - " + std::string(kRed) + "404" + std::string(kReset) + " - POST /up/\n"},
      {http::Verb::get, "http://h/", "0.100.109.255", http::Status::ok,
       t + "0.100.109.255 - " + std::string(kGreen) + "200" + std::string(kReset) + " - GET /\n"},
      {http::Verb::head, "http://[fe80::1]/%1b]0;x%07", "2001:db8::5",
       http::Status::permanent_redirect,
       t + "2001:db8::5 - " + std::string(kYellow) + "308" + std::string(kReset) +
           " - HEAD /\\x1b]0;x\\x07\n"},
  };
  for (const Case& c : cases) {
    http::Request request = make_request(c.method, c.url, {}, c.peer);
    http::Response response;
    response.status = c.status;
    response.headers.set(http::Field::etag, "\"x\"");
    response.body = http::Body::text("kept");
    http::Response passed = logger().after(request, std::move(response));
    EXPECT_EQ(output(), c.line) << c.url;
    EXPECT_EQ(passed.status, c.status);
    EXPECT_EQ(passed.headers[http::Field::etag], "\"x\"");
    ASSERT_NE(passed.body.as_text(), nullptr);
    EXPECT_EQ(*passed.body.as_text(), "kept");
  }
}

// Requests of one worker share its scratch: each line must be whole and its own, whatever
// the buffer held before, through a line too long for the buffer to keep and after it.
TEST_F(RequestLoggerTest, LinesThroughAWorkersScratchAreEachTheirOwn) {
  quernix::test_support::TestServices worker;
  worker.line = "stale text that is no line";
  struct Case {
    std::string url;
    http::Status status;
    std::string shown_path;
  };
  const std::string long_path(10000, 'x');
  const std::vector<Case> cases = {
      {"http://h/a%20b", http::Status::ok, "/a b"},
      {"http://h/" + long_path, http::Status::not_found, "/" + long_path},
      {"http://h/", http::Status::found, "/"},
      {"http://h/%07", http::Status::ok, "/\\x07"},
  };
  RequestLogger logger = this->logger();
  for (const Case& c : cases) {
    http::Request request = make_request(http::Verb::get, c.url, {}, "127.0.0.1", worker);
    logger.log(request, c.status);
    std::string_view style = c.status == http::Status::ok      ? kGreen
                             : c.status == http::Status::found ? kYellow
                                                               : kRed;
    std::string expected = "[2020-07-15 09:03:05] - 127.0.0.1 - " + std::string(style) +
                           std::to_string(http::status_code(c.status)) + std::string(kReset) +
                           " - GET " + c.shown_path + "\n";
    // Read as it arrives: the long line fills much of the pipe.
    EXPECT_EQ(output(), expected) << c.url;
  }
}

TEST_F(RequestLoggerTest, FailureBecomesTheErrorPage) {
  http::Request request = make_request(http::Verb::get, "http://h/missing");
  http::Failure failure =
      http::fail(http::Status::not_found, "No such file or directory (os error 2)");
  http::Outcome outcome = logger().catch_failure(request, std::move(failure));
  EXPECT_EQ(output(), "[2020-07-15 09:03:05] - 127.0.0.1 - " + std::string(kRed) + "404" +
                          std::string(kReset) + " - GET /missing\n");
  ASSERT_TRUE(outcome);
  http::Response& page = *outcome;
  http::Response expected =
      http::error_resp(http::Status::not_found, "No such file or directory (os error 2)");
  EXPECT_EQ(page.status, http::Status::not_found);
  EXPECT_EQ(page.headers[http::Field::content_type], "text/html; charset=utf-8");
  ASSERT_NE(page.body.as_text(), nullptr);
  EXPECT_EQ(*page.body.as_text(), *expected.body.as_text());
}

TEST_F(RequestLoggerTest, AuthenticationFailurePassesUnchanged) {
  http::Request request = make_request(http::Verb::options, "http://h/");
  http::Failure failure = http::fail(http::Status::unauthorized, "authorization error");
  failure.response.headers.set(http::Field::www_authenticate, "Basic realm=\"main\"");
  http::Outcome outcome = logger().catch_failure(request, std::move(failure));
  EXPECT_EQ(output(), "[2020-07-15 09:03:05] - 127.0.0.1 - " + std::string(kRed) + "401" +
                          std::string(kReset) + " - OPTIONS /\n");
  ASSERT_FALSE(outcome);
  const http::Failure& passed = outcome.error();
  EXPECT_EQ(passed.message(), "authorization error");
  EXPECT_EQ(passed.response.status, http::Status::unauthorized);
  EXPECT_EQ(passed.response.headers[http::Field::www_authenticate], "Basic realm=\"main\"");
  EXPECT_FALSE(passed.response.body.present());
}

}  // namespace
}  // namespace quernix::middlewares
