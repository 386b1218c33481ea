#include "middlewares/compression_handler.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "http/failure.hpp"
#include "test_request.hpp"
#include "zlib_check.hpp"

namespace quernix::middlewares {
namespace {

using test_support::gunzip_checked;
using test_support::inflate_raw;
using test_support::make_request;

std::string read_all(http::Body& body) {
  std::unique_ptr<http::BodySource> source = std::move(body).into_source();
  std::string out;
  char buf[777];
  std::error_code ec;
  while (std::size_t n = source->read(buf, ec)) out.append(buf, n);
  EXPECT_FALSE(ec);
  return out;
}

http::Response text_response(std::string body, std::string_view encoding, bool with_length) {
  http::Response response;
  if (with_length) response.content_length = body.size();
  if (!encoding.empty()) response.headers.set(http::Field::content_encoding, encoding);
  response.headers.set(http::Field::etag, "\"tag\"");
  response.body = http::Body::text(std::move(body));
  return response;
}

enum class Result { plain_unmarked, plain_marked, gzip, deflate };

TEST(CompressionHandler, CompressesMarkedBodiesAboveTheThreshold) {
  struct Case {
    std::size_t size;
    std::string_view encoding;
    bool with_length;
    Result result;
  };
  const std::vector<Case> cases = {
      {100, "gzip", true, Result::plain_unmarked},
      {256, "gzip", true, Result::plain_unmarked},
      {256, "deflate", true, Result::plain_unmarked},
      {0, "gzip", true, Result::plain_unmarked},
      {257, "gzip", true, Result::gzip},
      {257, "deflate", true, Result::deflate},
      {10000, "gzip", true, Result::gzip},
      {10000, "br, deflate, gzip", true, Result::deflate},
      {10000, "GZIP", true, Result::gzip},
      {10000, "identity", true, Result::plain_marked},
      {10000, "", true, Result::plain_unmarked},
      {100, "gzip", false, Result::gzip},  // no announced length: compressed
  };
  const CompressionHandler handler;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::string(c.encoding));
    std::string original(c.size, 'x');
    http::Response response = handler.after(make_request(http::Verb::get, "http://h/app.js"),
                                            text_response(original, c.encoding, c.with_length));
    EXPECT_EQ(response.status, http::Status::ok);
    EXPECT_EQ(response.headers[http::Field::etag], "\"tag\"");
    EXPECT_EQ(response.headers.count(http::Field::vary), 0u);
    bool compressed = c.result == Result::gzip || c.result == Result::deflate;
    EXPECT_EQ(response.content_length,
              (!compressed && c.with_length) ? std::optional<std::uint64_t>(c.size) : std::nullopt);
    bool marked = c.result != Result::plain_unmarked;
    EXPECT_EQ(response.headers.count(http::Field::content_encoding), marked ? 1u : 0u);
    if (marked) {
      EXPECT_EQ(response.headers[http::Field::content_encoding], c.encoding);
    }
    EXPECT_EQ(response.body.as_text() != nullptr, !compressed);
    std::string sent = read_all(response.body);
    switch (c.result) {
      case Result::plain_unmarked:
      case Result::plain_marked:
        EXPECT_EQ(sent, original);
        break;
      case Result::gzip:
        EXPECT_EQ(gunzip_checked(sent), original);
        break;
      case Result::deflate: {
        auto inflated = inflate_raw(sent);
        ASSERT_TRUE(inflated);
        EXPECT_EQ(inflated->bytes, original);
        break;
      }
    }
  }
}

TEST(CompressionHandler, LeavesAnswersWithoutBodyAsTheyAre) {
  const CompressionHandler handler;
  http::Response bare;
  bare.status = http::Status::not_modified;
  bare.headers.set(http::Field::content_encoding, "gzip");
  http::Response passed =
      handler.after(make_request(http::Verb::get, "http://h/a.js"), std::move(bare));
  EXPECT_EQ(passed.status, http::Status::not_modified);
  EXPECT_EQ(passed.headers[http::Field::content_encoding], "gzip");
  EXPECT_FALSE(passed.body.present());

  // A HEAD answer keeps the uncompressed length, even if a body was attached to it.
  http::Response head = text_response(std::string(10000, 'x'), "gzip", true);
  passed = handler.after(make_request(http::Verb::head, "http://h/a.js"), std::move(head));
  EXPECT_EQ(passed.content_length, 10000u);
  EXPECT_EQ(passed.headers[http::Field::content_encoding], "gzip");
}

TEST(CompressionHandler, CompressesAFileBody) {
  char path[] = "/tmp/compression_handler_test_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  std::string content;
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i) + "\n";
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));

  http::Response response;
  response.status = http::Status::ok;
  response.content_length = content.size();
  response.headers.set(http::Field::content_encoding, "gzip");
  response.body = http::Body::file(util::UniqueFd(fd), 0, content.size());
  response = CompressionHandler().after(make_request(http::Verb::get, "http://h/a.js"),
                                        std::move(response));
  EXPECT_EQ(response.content_length, std::nullopt);
  ASSERT_NE(response.body.as_stream(), nullptr);
  EXPECT_EQ(gunzip_checked(read_all(response.body)), content);
}

TEST(CompressionHandler, PassesFailuresOn) {
  http::Failure failure = http::fail(http::Status::not_found, "gone");
  failure.response.headers.set(http::Field::content_encoding, "gzip");
  http::Outcome outcome = CompressionHandler().catch_failure(
      make_request(http::Verb::get, "http://h/a.js"), std::move(failure));
  ASSERT_FALSE(outcome);
  const http::Failure& passed = outcome.error();
  EXPECT_EQ(passed.message(), "gone");
  EXPECT_EQ(passed.response.status, http::Status::not_found);
  EXPECT_EQ(passed.response.headers[http::Field::content_encoding], "gzip");
}

}  // namespace
}  // namespace quernix::middlewares
