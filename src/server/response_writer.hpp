#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "http/body.hpp"
#include "http/message.hpp"
#include "server/limits.hpp"
#include "server/response_head.hpp"

namespace quernix::server {

// Files up to this size go out in the same write as the head.
inline constexpr std::size_t kInlineFile = 32 * 1024;

// How many body bytes go out in the head's buffer: a small file or a short text.
std::size_t inline_room(http::Body& body);

// Writes completed answers to a connection: the head with the body in its framing, pulling
// the body's bytes as the socket takes them, each wait under the write limit. How a body goes
// out is decided here, whatever the transport: a small one in the head's write; a large file
// through the transport's zero-copy socket where it offers one (sendfile), else read in
// large pieces each written as it was read; any other body read a piece at a time. Every
// send tells whether all of it went out; after a false the connection is of no further use.
template <class Transport>
class ResponseWriter {
 public:
  ResponseWriter(Transport& transport, ConnectionLimits& limits)
      : transport_(transport), limits_(limits) {}

  // The head in `head` and the body of `response` as the head frames it.
  boost::asio::awaitable<bool> send(http::Response& response, CompletedHead& head);

  template <class Buffers>
  boost::asio::awaitable<bool> write_all(const Buffers& buffers);
  // The head, then the bytes of `source` (checked against `length` when it is known).
  boost::asio::awaitable<bool> send_source(http::BodySource& source, CompletedHead& head,
                                           std::optional<std::uint64_t> length);

 private:
  boost::asio::awaitable<bool> send_text(const std::string& text, CompletedHead& head);
  boost::asio::awaitable<bool> send_file(http::FileSegment& file, CompletedHead& head);
  // A file that is sent whole and larger than kInlineFile: from the page cache through
  // `socket`, or read and written.
  boost::asio::awaitable<bool> send_file_uncopied(int socket, http::FileSegment& file,
                                                  CompletedHead& head);
  boost::asio::awaitable<bool> send_file_read(http::FileSegment& file, CompletedHead& head);
  // Waits for room to write; false when the socket failed or the limit ran out.
  boost::asio::awaitable<bool> wait_writable();

  Transport& transport_;
  ConnectionLimits& limits_;
};

template <class Transport>
template <class Buffers>
boost::asio::awaitable<bool> ResponseWriter<Transport>::write_all(const Buffers& buffers) {
  namespace asio = boost::asio;
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  boost::system::error_code ec;
  rest.consume(transport_.write_now(rest, ec));
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  while (boost::beast::buffer_bytes(rest) > 0) {
    limits_.writing();
    auto [error, n] = co_await transport_.write_some(rest);
    limits_.done();
    if (error) co_return false;
    rest.consume(n);
  }
  co_return true;
}

}  // namespace quernix::server
