/*
 * Pins the exact text and the framing that complete_response gives for a response and the context
 * of its request. Each test fills an http::Response, passes it on with a ResponseContext from the
 * shared helper, and compares either the whole head or the lines it cares about. The date is a
 * fixed string handed in through the context, so whole heads can be compared byte for byte,
 * including the order of the added lines.
 */
#include "server/response_head.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quernix::server {
namespace {

// Three adjacent flags of the same type: a swapped pair still compiles, so check the order at each
// call. The defaults stand for a kept HTTP/1.1 connection whose request is not HEAD.
ResponseContext context(bool head = false, bool http11 = true, bool keep = true) {
  return ResponseContext{head, http11, keep, "Thu, 01 Jan 2026 00:00:00 GMT"};
}

TEST(CompleteResponse, AnswerWithoutBodyGetsLengthZeroAndDate) {
  http::Response r;
  r.status = http::Status::permanent_redirect;
  r.headers.set(http::Field::location, "http://x/");
  CompletedHead head = complete_response(r, context());
  EXPECT_EQ(head.text,
            "HTTP/1.1 308 Permanent Redirect\r\nLocation: http://x/\r\n"
            "Date: Thu, 01 Jan 2026 00:00:00 GMT\r\nContent-Length: 0\r\n\r\n");
  // No body bytes follow, yet the connection may stay open, because the zero length already tells
  // the client where the message ends.
  EXPECT_EQ(head.framing, Framing::none);
  EXPECT_TRUE(head.keep_alive);
}

// By the HTTP standard a 304 ends at its blank line, and a length in it would describe what a 200
// would have sent, so an added zero would be wrong here.
TEST(CompleteResponse, NotModifiedHasNoLength) {
  http::Response r;
  r.status = http::Status::not_modified;
  CompletedHead head = complete_response(r, context());
  EXPECT_EQ(head.text.find("Content-Length"), std::string::npos);
  EXPECT_EQ(head.framing, Framing::none);
}

TEST(CompleteResponse, BodyFraming) {
  // With no known length, HTTP/1.1 falls back to chunks. HTTP/1.0 has none, so there the end of
  // the connection marks the end of the body, and keep_alive comes back false although the context
  // asked for true.
  struct Case {
    bool has_length;
    bool http11;
    bool head_request;
    Framing framing;
    bool keep_alive;
  };
  for (Case c : {Case{true, true, false, Framing::length, true},
                 Case{false, true, false, Framing::chunked, true},
                 Case{false, false, false, Framing::close, false},
                 Case{true, true, true, Framing::none, true},
                 Case{false, true, true, Framing::none, true}}) {
    http::Response r;
    r.body = http::Body::text("hello");
    // Only content_length decides: in the other rows the same five bytes of text are framed as of
    // unknown length.
    if (c.has_length) r.content_length = 5;
    CompletedHead head = complete_response(r, context(c.head_request, c.http11));
    EXPECT_EQ(head.framing, c.framing);
    EXPECT_EQ(head.keep_alive, c.keep_alive);
    EXPECT_NE(head.text.find("Content-Type: text/plain\r\n"), std::string::npos);
    // The header does not depend on head_request: the last row expects it although its framing is
    // none, so a HEAD answer announces what a GET would have used.
    EXPECT_EQ(head.text.find("Transfer-Encoding: chunked") != std::string::npos,
              !c.has_length && c.http11);
  }
}

// The announced length goes out right after the response's first "Content-Type", ahead of its
// fields when it has none, and is the only "Content-Length" of the head.
TEST(CompleteResponse, AnnouncedLengthPlacement) {
  struct Case {
    std::vector<std::pair<http::Field, std::string>> fields;
    std::string own;  // the response's fields as written, with the length among them
  };
  const std::vector<Case> cases = {
      {{{http::Field::accept_ranges, "bytes"},
        {http::Field::content_type, "a/b"},
        {http::Field::etag, "\"t\""}},
       "Accept-Ranges: bytes\r\nContent-Type: a/b\r\nContent-Length: 18446744073709551615\r\n"
       "ETag: \"t\"\r\n"},
      {{{http::Field::content_type, "a/b"}, {http::Field::content_type, "c/d"}},
       "Content-Type: a/b\r\nContent-Length: 18446744073709551615\r\nContent-Type: c/d\r\n"},
      {{{http::Field::vary, "x"}, {http::Field::content_length, "7"}, {http::Field::etag, "\"t\""}},
       "Content-Length: 18446744073709551615\r\nVary: x\r\nETag: \"t\"\r\n"},
      {{}, "Content-Length: 18446744073709551615\r\n"},
  };
  for (const Case& c : cases) {
    http::Response r;
    // insert adds beside an existing field of the same name; the second case needs that for its
    // two Content-Type lines.
    for (const auto& [field, value] : c.fields) r.headers.insert(field, value);
    r.content_length = UINT64_MAX;
    // One byte of body against the largest length: the head repeats the announced number and does
    // not measure the body.
    r.body = http::Body::text("x");
    CompletedHead head = complete_response(r, context());
    EXPECT_EQ(head.framing, Framing::length);
    EXPECT_EQ(head.length, UINT64_MAX);
    // The type taken from the body is added only in the last two cases, which have none of their
    // own, and it lands behind the date.
    std::string type =
        r.headers.count(http::Field::content_type) ? "" : "Content-Type: text/plain\r\n";
    EXPECT_EQ(head.text, "HTTP/1.1 200 OK\r\n" + c.own + "Date: Thu, 01 Jan 2026 00:00:00 GMT\r\n" +
                             type + "\r\n");
  }

  // Announced on an answer without body (HEAD), it stands in place of the added zero.
  http::Response head_answer;
  head_answer.headers.set(http::Field::content_type, "a/b");
  head_answer.content_length = 12;
  EXPECT_EQ(complete_response(head_answer, context(true)).text,
            "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\nContent-Length: 12\r\n"
            "Date: Thu, 01 Jan 2026 00:00:00 GMT\r\n\r\n");
}

// HTTP/1.1 keeps connections open by default and HTTP/1.0 closes them, so these are the two cases
// where the header has to say otherwise.
TEST(CompleteResponse, ConnectionHeaderFollowsKeepAlive) {
  http::Response closing;
  EXPECT_NE(complete_response(closing, context(false, true, false)).text.find("Connection: close"),
            std::string::npos);
  http::Response kept;
  EXPECT_NE(
      complete_response(kept, context(false, false, true)).text.find("Connection: keep-alive"),
      std::string::npos);
}

TEST(CompleteResponse, OwnTypeAndDateAreKept) {
  http::Response r;
  r.status = http::Status::not_found;
  r.headers.set(http::Field::content_type, "text/html; charset=utf-8");
  r.headers.set(http::Field::date, "own");
  r.body = http::Body::text("x");
  CompletedHead head = complete_response(r, context());
  EXPECT_NE(head.text.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(head.text.find("Date: own\r\n"), std::string::npos);
  // Guards against a second type line being added from the text body.
  EXPECT_EQ(head.text.find("text/plain"), std::string::npos);
}

// The head's storage is sized before it is written: a head of many short fields, the
// longest length and every added line comes out whole, and the connection's buffer that it is
// written into keeps room for the body behind it.
TEST(CompleteResponse, HeadOfManyShortFieldsIsWrittenWhole) {
  http::Response r;
  std::string own;
  // Each field takes five bytes, of which four are separator and line end: 240 of the 300 bytes
  // would be missed by a size that counted only names and values. Names repeat after 26, so
  // repeated fields must all survive.
  for (int i = 0; i < 60; ++i) {
    std::string name(1, static_cast<char>('a' + i % 26));
    r.headers.insert(name, "");
    own += name + ": \r\n";
  }
  r.content_length = UINT64_MAX;
  r.body = http::Body::text("x");
  // HTTP/1.0 with keep-alive, so that the Connection line is among those added.
  ResponseContext http10 = context(false, false);
  http10.body_room = 4096;
  // The buffer passed in already holds text; none of it may show up in the head.
  CompletedHead head = complete_response(r, http10, std::string(3, 'z'));
  EXPECT_EQ(head.text, "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n" + own +
                           "Date: Thu, 01 Jan 2026 00:00:00 GMT\r\nContent-Type: text/plain\r\n"
                           "Connection: keep-alive\r\n\r\n");
  EXPECT_GE(head.text.capacity(), head.text.size() + 4096);
}

}  // namespace
}  // namespace quernix::server
