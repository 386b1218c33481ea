#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>

#include "server/nothrow.hpp"
#include "server/tls_stream.hpp"

namespace quernix::server {

// What carries a connection's bytes: plain TCP or a TLS session over it. A transport only
// moves bytes; the request reader, the response writer and the connection are written once
// over either, and the writer alone decides how a body goes out. Waits are put under a time
// limit by the caller; every awaited operation completes with an error code and a byte count,
// and none throws.
//
// The operations of both:
//   kScheme                  the scheme of the URLs of requests that come through it
//   socket()                 the TCP socket underneath: addresses, time limits, waits for room
//                            to write, the shut write side and the linger of a closing
//                            connection
//   handshake()              what is agreed on before the first request; false when it failed
//   read_now(buffer, ec)     what can be read without a round through the event loop;
//                            would_block when nothing is there
//   read_some(buffer)        a read, waiting for bytes if need be
//   read_when_readable(buffer, start)
//                            a read after one that gave fewer bytes than it asked for; `start`
//                            is called as the wait begins, and a time limit set there ends it
//   write_now(buffers, ec)   writes what the socket takes at once; would_block when nothing
//   write_some(buffers)      a write, waiting for room if need be
//   end_session()            ends the session before the connection's write side is shut;
//                            false when that could not be done (the session had failed)
//   zero_copy_socket()       the descriptor through which a file may go from the page cache to
//                            the peer without being copied (sendfile), if there is one
//
// Where they differ:
//   handshake           plain: nothing. TLS: waits for the client's first bytes, then makes
//                       the session and agrees on it.
//   read_now            plain: what the socket holds already (a body streaming in is usually
//                       waiting there). TLS: always would_block, bytes are decrypted only
//                       through the stream.
//   read_some           plain: a read that gives fewer bytes than asked for has emptied the
//                       socket's receive queue. TLS: a read ends with its record, whatever the
//                       socket and the session still hold.
//   read_when_readable  plain: the loop's own read would try at once and find nothing, so
//                       this waits for the loop to report the socket readable and then reads
//                       (see RequestReader::fill for why). TLS: read_some, as a short read
//                       tells nothing of the socket; the stream itself waits for readability
//                       when it holds nothing (TlsStream::read_some).
//   write_now/_some     plain: one system call takes several buffers, so a long text goes out
//                       beside its head, uncopied. TLS: the buffers' first bytes, up to
//                       TlsStream::kWriteMax, are encrypted as from one buffer (copied behind
//                       each other when the first is shorter), several full records that
//                       leave with one system call; records that write_now made and the socket
//                       did not take go with the next write_some, given the same buffers.
//   end_session         plain: nothing. TLS: close_notify, without which the client cannot
//                       tell an answer that runs to the close from a cut.
//   zero_copy_socket    plain: the socket's own descriptor. TLS: none, the bytes must be
//                       encrypted; the writer reads the file and writes it.

using IoResult = std::tuple<boost::system::error_code, std::size_t>;

class PlainTransport {
 public:
  static constexpr std::string_view kScheme = "http";

  explicit PlainTransport(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  boost::asio::awaitable<bool> handshake() { co_return true; }

  std::size_t read_now(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) {
    return socket_.read_some(buffer, ec);
  }
  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) {
    return socket_.async_read_some(buffer, kNothrow);
  }
  template <class Start>
  boost::asio::awaitable<IoResult> read_when_readable(boost::asio::mutable_buffer buffer,
                                                      Start start) {
    return boost::asio::async_initiate<decltype(kNothrow),
                                       void(boost::system::error_code, std::size_t)>(
        [this, buffer, start](auto handler) {
          start();
          socket_.async_wait(
              boost::asio::socket_base::wait_read,
              [this, buffer, handler = std::move(handler)](boost::system::error_code ec) mutable {
                std::size_t n = 0;
                if (!ec) n = read_now(buffer, ec);
                // Readable can mean only a notice with nothing behind it: then the loop reads.
                if (ec == boost::asio::error::would_block) {
                  socket_.async_read_some(buffer, std::move(handler));
                  return;
                }
                std::move(handler)(ec, n);
              });
        },
        kNothrow);
  }

  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return socket_.write_some(buffers, ec);
  }
  template <class ConstBuffers>
  boost::asio::awaitable<IoResult> write_some(const ConstBuffers& buffers) {
    return socket_.async_write_some(buffers, kNothrow);
  }

  boost::asio::awaitable<bool> end_session() { co_return true; }

  std::optional<int> zero_copy_socket() { return socket_.native_handle(); }

 private:
  boost::asio::ip::tcp::socket socket_;
};

class TlsTransport {
 public:
  static constexpr std::string_view kScheme = "https";

  TlsTransport(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
      : stream_(std::move(socket), context) {}

  boost::asio::ip::tcp::socket& socket() { return stream_.socket(); }

  boost::asio::awaitable<bool> handshake() { return stream_.handshake(); }
  // The protocol that the handshake agreed on by ALPN ("h2", "http/1.1"), empty for none.
  std::string_view protocol() const { return stream_.protocol(); }
  // What the session holds beyond itself is given back while the connection waits long.
  void release_idle_buffers() { stream_.release_idle_buffers(); }

  std::size_t read_now(boost::asio::mutable_buffer, boost::system::error_code& ec) {
    ec = boost::asio::error::would_block;
    return 0;
  }
  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) {
    return stream_.read_some(buffer);
  }
  template <class Start>
  boost::asio::awaitable<IoResult> read_when_readable(boost::asio::mutable_buffer buffer,
                                                      Start start) {
    start();
    return stream_.read_some(buffer);
  }

  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return stream_.write_now(buffers, ec);
  }
  template <class ConstBuffers>
  boost::asio::awaitable<IoResult> write_some(const ConstBuffers& buffers) {
    return stream_.write_some(buffers);
  }

  boost::asio::awaitable<bool> end_session() {
    boost::system::error_code ec = co_await stream_.send_close_notify();
    co_return !ec;
  }

  std::optional<int> zero_copy_socket() { return std::nullopt; }

 private:
  TlsStream stream_;
};

}  // namespace quernix::server
