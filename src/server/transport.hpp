#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "http/body.hpp"
#include "server/response_head.hpp"
#include "server/send_file_chunk.hpp"
#include "server/tls_stream.hpp"

namespace quernix::server {

// What carries a connection's bytes: plain TCP or a TLS session over it. The request reader,
// the response writer and the connection are written once over either; these are the only
// operations in which the two differ. Waits are put under a time limit by the caller.
//
// `Writer` in send_file stands for the connection's response writer: write_all(buffer) and
// wait_writable().

using IoResult = std::tuple<boost::system::error_code, std::size_t>;

class PlainTransport {
 public:
  static constexpr std::string_view scheme = "http";

  explicit PlainTransport(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Nothing is agreed on before the first request.
  boost::asio::awaitable<bool> handshake() { co_return true; }

  // What the socket holds already, taken without a round through the event loop (a body
  // streaming in is usually waiting there); would_block when it holds nothing.
  std::size_t read_now(boost::asio::mutable_buffer buffer, boost::system::error_code& ec) {
    return socket_.read_some(buffer, ec);
  }
  // A read that gives fewer bytes than asked for has emptied the socket's receive queue.
  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) {
    return socket_.async_read_some(buffer, nothrow);
  }
  // read_some on a socket that the last read emptied: the loop's own read would try at once and
  // find nothing, so this one waits for the loop to report the socket readable and then reads.
  // Kept connections are then served in the order their requests arrived, so the answers to
  // one client's connections leave together. `start` is called as the wait begins: a time
  // limit set there ends the wait.
  template <class Start>
  boost::asio::awaitable<IoResult> read_when_readable(boost::asio::mutable_buffer buffer,
                                                      Start start) {
    return boost::asio::async_initiate<decltype(nothrow),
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
        nothrow);
  }

  // Most answers fit in the socket's send buffer: write_now writes what the socket takes at
  // once (would_block when it takes nothing), and only the rest waits through the event loop.
  // A write may take several buffers, so a long text goes out beside its head, uncopied.
  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return socket_.write_some(buffers, ec);
  }
  template <class ConstBuffers>
  boost::asio::awaitable<IoResult> write_some(const ConstBuffers& buffers) {
    return socket_.async_write_some(buffers, nothrow);
  }

  // A file body after its head goes from the page cache to the socket with sendfile(2); the
  // head is sent with MSG_MORE so that it leaves in the same segment as the file's first bytes.
  template <class Writer>
  boost::asio::awaitable<bool> send_file(Writer& writer, http::FileSegment& file,
                                         CompletedHead& head);

  // Plain TCP has no session to end before the connection's write side is shut.
  boost::asio::awaitable<bool> end_session() { co_return true; }

 private:
  static constexpr auto nothrow = boost::asio::as_tuple(boost::asio::use_awaitable);

  boost::asio::ip::tcp::socket socket_;
};

class TlsTransport {
 public:
  static constexpr std::string_view scheme = "https";

  TlsTransport(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context)
      : stream_(std::move(socket), context) {}

  boost::asio::ip::tcp::socket& socket() { return stream_.socket(); }

  // The TLS handshake, once the client has sent its first bytes; false when it failed.
  boost::asio::awaitable<bool> handshake() { return stream_.handshake(); }

  // Bytes are decrypted only through the stream: nothing is taken at once.
  std::size_t read_now(boost::asio::mutable_buffer, boost::system::error_code& ec) {
    ec = boost::asio::error::would_block;
    return 0;
  }
  // A read ends with its record, whatever the socket and the session still hold.
  boost::asio::awaitable<IoResult> read_some(boost::asio::mutable_buffer buffer) {
    return stream_.read_some(buffer);
  }
  // So a short read tells nothing of the socket: the read after one is a read like any other
  // (the stream waits for readability itself when it holds nothing).
  template <class Start>
  boost::asio::awaitable<IoResult> read_when_readable(boost::asio::mutable_buffer buffer,
                                                      Start start) {
    start();
    return stream_.read_some(buffer);
  }

  // The stream sends its records at once where the socket has room; a write encrypts the
  // first bytes of its buffers as from one (a text that follows its head is copied behind it,
  // a write's worth at a time), so the head shares the text's first record. Records that
  // write_now made and the socket did not take go with the next write_some.
  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return stream_.write_now(buffers, ec);
  }
  template <class ConstBuffers>
  boost::asio::awaitable<IoResult> write_some(const ConstBuffers& buffers) {
    return stream_.write_some(buffers);
  }

  // A file body is read straight behind the head, a write's worth at a time, and encrypted
  // from where it was read.
  template <class Writer>
  boost::asio::awaitable<bool> send_file(Writer& writer, http::FileSegment& file,
                                         CompletedHead& head);

  // close_notify: without it the client cannot tell an answer that runs to the close from a
  // cut. False when it could not be sent (the session or the socket had failed).
  boost::asio::awaitable<bool> end_session() {
    boost::system::error_code ec = co_await stream_.send_close_notify();
    co_return !ec;
  }

 private:
  TlsStream stream_;
};

template <class Writer>
boost::asio::awaitable<bool> TlsTransport::send_file(Writer& writer, http::FileSegment& file,
                                                     CompletedHead& head) {
  std::uint64_t left = file.length;
  http::detail::FileSource source(std::move(file));
  std::string& buffer = head.text;
  std::size_t start = buffer.size();  // the head goes out with the first piece
  do {
    // Each write is a whole write's worth, so that no short record is made between pieces.
    std::size_t room = start < TlsStream::kWriteMax ? TlsStream::kWriteMax - start : 0;
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
    buffer.resize(start + piece);
    for (std::size_t filled = 0; filled < piece;) {
      std::error_code ec;
      std::size_t n = source.read(std::span(buffer.data() + start + filled, piece - filled), ec);
      if (ec || n == 0) co_return false;  // cut short: the client sees an incomplete answer
      filled += n;
    }
    if (!co_await writer.write_all(boost::asio::buffer(buffer))) co_return false;
    left -= piece;
    start = 0;
  } while (left > 0);
  co_return true;
}

template <class Writer>
boost::asio::awaitable<bool> PlainTransport::send_file(Writer& writer, http::FileSegment& file,
                                                       CompletedHead& head) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  std::size_t n = socket_.send(asio::buffer(head.text), MSG_MORE, ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  if (n != head.text.size() &&
      !co_await writer.write_all(asio::buffer(head.text.data() + n, head.text.size() - n))) {
    co_return false;
  }
  while (file.length > 0) {
    SendResult r =
        send_file_chunk(socket_.native_handle(), file.fd.get(), file.offset, file.length);
    if (r == SendResult::progress) continue;
    // A full socket buffer: a further call now would only fail, so wait for room first.
    if (r != SendResult::would_block && r != SendResult::filled) co_return false;
    if (!co_await writer.wait_writable()) co_return false;
  }
  co_return true;
}

}  // namespace quernix::server
