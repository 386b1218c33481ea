#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "http/message.hpp"
#include "server/head_scan.hpp"
#include "server/limits.hpp"
#include "server/request_parser.hpp"
#include "server/response_writer.hpp"

namespace quernix::server {

// Reads the requests of a connection one after another: each head within its limits (size,
// and time from its first byte), then, as the handler asks, its body in the framing the head
// gives, answering "Expect: 100-continue" when the body is first read. Bytes that follow a
// request wait in the reader's buffer for the next one. Each head is read into the same
// request, whose storage is so kept for the connection's next requests.
template <class Transport>
class RequestReader final : public http::BodyReader {
 public:
  // The requests it reads are answered with `services`, their worker's.
  RequestReader(Transport& transport, ConnectionLimits& limits, ResponseWriter<Transport>& writer,
                http::RequestServices& services)
      : transport_(transport), limits_(limits), writer_(writer), request_(services) {}

  // Reads the head of the next request (the first of the connection, or one that follows on
  // a kept connection); false when there is none to answer: the client closed or failed, a
  // limit ran out, or the head is not a valid one.
  boost::asio::awaitable<bool> read_head(bool first);
  // The request whose head was read last.
  http::Request& request() { return request_; }
  // False for a transfer coding other than chunked: the body has no known end, and reading
  // on would take its bytes for a further request.
  bool body_has_known_end() const;
  // Makes ready to read the body of the request whose head was read.
  void start_body();
  bool body_complete() const {
    return direct_body_ ? *direct_body_ == 0 : !parser_ || parser_->is_done();
  }
  // The client allows a further request on the connection.
  bool keep_alive() const { return parser_ ? parser_->keep_alive() : scanned_.keep_alive; }
  // The last read found the end of what the client sends: nothing of its waits to be read.
  bool peer_closed() const { return peer_closed_; }

  // The handler's reader of the body.
  boost::asio::awaitable<std::size_t> read(std::span<char> out, std::error_code& ec) override;

 private:
  using Parser = RequestParser;
  // Parsers live in the event loop's recycled storage: a connection holds one only while a
  // request is in progress, so the next request on the worker takes the same storage.
  struct ParserDelete {
    void operator()(Parser* parser) const;
  };
  static std::unique_ptr<Parser, ParserDelete> make_parser(http::Request& request);

  // Reads up to `room` more bytes into the buffer within `limit`, for a head or for the body;
  // false when none came.
  enum class Reading : unsigned char { head, body };
  boost::asio::awaitable<bool> fill(Clock::duration limit, std::size_t room, Reading what);
  void arm(Clock::duration limit, Reading what) {
    if (what == Reading::body) {
      limits_.reading_body(limit);
    } else {
      limits_.reading(limit);
    }
  }
  boost::asio::awaitable<std::size_t> read_direct(std::span<char> out, std::error_code& ec);
  // What a failed read means for the handler.
  std::error_code read_failure() const;

  Transport& transport_;
  ConnectionLimits& limits_;
  ResponseWriter<Transport>& writer_;
  boost::beast::flat_buffer buffer_;
  http::Request request_;
  // The parser of the request in progress; none while the connection waits for one, nor for
  // a head that scan_common_head read, whose framing `scanned_` holds instead.
  std::unique_ptr<Parser, ParserDelete> parser_;
  ScannedHead scanned_;
  bool continue_pending_ = false;
  // The last read into the buffer gave fewer bytes than it asked for: the next one is the
  // transport's read_when_readable (see fill).
  bool drained_ = false;
  bool peer_closed_ = false;
  // A body of announced length is read past the parser, straight into the reader's buffer;
  // this many of its bytes are still to come.
  std::optional<std::uint64_t> direct_body_;
};

}  // namespace quernix::server
