#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace quernix::server {

// How the body of a completed response travels.
enum class Framing {
  none,     // no body bytes follow the head
  length,   // exactly Content-Length bytes follow
  chunked,  // chunked transfer coding
  close,    // the body ends when the connection closes (HTTP/1.0 without a length)
};

struct CompletedHead {
  std::string text;  // status line and header fields, ending with the empty line
  Framing framing = Framing::none;
  std::optional<std::uint64_t> length;  // with Framing::length: the announced body length
  bool keep_alive = false;
};

// What the connection knows about the request that a response answers.
struct ResponseContext {
  bool head_request = false;  // HEAD: headers only
  bool http11 = true;         // otherwise HTTP/1.0
  bool keep_alive = true;     // the client allows it and the request was read completely
  std::string_view date;      // the current date as an HTTP date
  std::size_t body_room = 0;  // body bytes that will follow the head in the same buffer
};

// Whether answers of this status never carry a body: 1xx, 204 and 304.
bool bodiless_status(http::Status status);

// Completes a response as every answer is completed (Date, text/plain for an untyped body,
// Content-Length 0 for an answer without body except 304, chunked or close-delimited for a
// body without length) and writes its head. The added fields follow the response's own. Its
// content_length is the one "Content-Length" written, right after its first "Content-Type" or
// ahead of all its fields without one; a "Content-Length" among its headers is not written.
// The head is written over the bytes of `buffer`, whose storage a connection reuses from answer
// to answer.
CompletedHead complete_response(const http::Response& response, const ResponseContext& context,
                                std::string buffer = {});

}  // namespace quernix::server
