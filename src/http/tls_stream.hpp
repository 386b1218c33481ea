#pragma once

#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>

#include "util/result.hpp"

namespace quernix::http {

// The server side of one TLS session over a TCP socket. OpenSSL works on buffers of the
// stream's own: bytes read from the socket wait in `in_` until it asks for them, and the
// records that it makes collect in `out_` and go to the socket as soon as the call that made
// them returns, with one write when the socket has room. The event loop is used only to wait
// for bytes to arrive or for room to write.
//
// The operations take the completion token of the socket's own operations and ignore it:
// they give coroutines that complete with an error code (and a byte count).
class TlsStream {
 public:
  using next_layer_type = boost::asio::ip::tcp::socket;
  using Result = std::tuple<boost::system::error_code, std::size_t>;

  TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  next_layer_type& next_layer() { return socket_; }

  template <class Token>
  boost::asio::awaitable<std::tuple<boost::system::error_code>> async_handshake(
      boost::asio::ssl::stream_base::handshake_type, Token) {
    return handshake();
  }

  template <class MutableBuffers, class Token>
  boost::asio::awaitable<Result> async_read_some(const MutableBuffers& buffers, Token) {
    return read(first_buffer(boost::asio::buffer_sequence_begin(buffers),
                             boost::asio::buffer_sequence_end(buffers)));
  }

  template <class ConstBuffers, class Token>
  boost::asio::awaitable<Result> async_write_some(const ConstBuffers& buffers, Token) {
    return write(first_buffer(boost::asio::buffer_sequence_begin(buffers),
                              boost::asio::buffer_sequence_end(buffers)));
  }

  // Ends the session with close_notify, so that the peer can tell the end of the data from a
  // cut; once only, and not after the session or the socket has failed. The record goes out
  // like any other, waiting for room if need be; the peer's close_notify is not awaited.
  template <class Token>
  boost::asio::awaitable<std::tuple<boost::system::error_code>> async_shutdown(Token) {
    return shutdown();
  }

  // The BIO's side: what OpenSSL reads and writes.
  int take_input(char* out, int size);
  void add_output(const char* data, int size);

 private:
  // write_some semantics: the first buffer that is not empty is the one worked on.
  template <class It>
  static auto first_buffer(It it, It end) -> std::remove_cvref_t<decltype(*it)> {
    for (; it != end; ++it) {
      if (boost::asio::buffer_size(*it) > 0) return *it;
    }
    return {};
  }

  boost::asio::awaitable<std::tuple<boost::system::error_code>> handshake();
  boost::asio::awaitable<std::tuple<boost::system::error_code>> shutdown();
  // Makes the close_notify record, unless the session is over; false when none was made.
  bool make_close_notify();
  boost::asio::awaitable<Result> read(boost::asio::mutable_buffer buffer);
  // Repeats an OpenSSL read or write call, feeding it bytes from the socket (first of all
  // with `fill_first`), until it succeeds or fails, and sends what it produced.
  template <class Call>
  boost::asio::awaitable<Result> drive(bool fill_first, Call call);
  boost::asio::awaitable<Result> write(boost::asio::const_buffer buffer);
  // Reads more bytes from the socket into `in_`; false when the socket failed or closed.
  boost::asio::awaitable<bool> fill();
  // Sends all of `out_`; false when the socket failed. flush_now writes what the socket takes
  // at once and tells whether all of it went, or gives the socket's error; flush_rest waits for
  // room for the rest.
  util::Result<bool, boost::system::error_code> flush_now();
  boost::asio::awaitable<bool> flush_rest();
  boost::asio::awaitable<bool> flush();
  // What a failed OpenSSL call means for the caller, after flushing what it wrote (an alert).
  boost::asio::awaitable<boost::system::error_code> failure(int result);

  next_layer_type socket_;
  SSL* ssl_;
  std::unique_ptr<char[]> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  std::string out_;
  // A fatal error or a failed write, after which nothing more may be sent; or the end sent.
  bool finished_ = false;
};

}  // namespace quernix::http
