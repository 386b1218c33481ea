#pragma once

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "util/result.hpp"

namespace quernix::server {

// A single buffer, or what is left of one (as a write_all keeps it): there is no other to
// gather behind it.
template <class Buffers>
inline constexpr bool kOneBuffer = std::is_convertible_v<Buffers, boost::asio::const_buffer>;
template <class Buffers>
inline constexpr bool kOneBuffer<boost::beast::buffers_suffix<Buffers>> = kOneBuffer<Buffers>;

// The server side of one TLS session over a TCP socket. OpenSSL works on buffers of the
// stream's own: bytes read from the socket wait in `in_` until it asks for them, and the
// records that it makes collect in `out_` and go to the socket as soon as the call that made
// them returns, with one write when the socket has room. The event loop is used only to wait
// for bytes to arrive or for room to write.
//
// A connection that waits costs little: the session is made only once the client's first
// bytes have come, and while a kept connection waits for its next request with nothing
// received, neither the stream nor OpenSSL holds a buffer (they are made again when the
// socket becomes readable).
//
// Each awaited operation completes with an error code (and a byte count); none throws.
//
// One read and one write may be in progress at the same time (HTTP/2 reads frames while it
// writes): records that either makes are sent in the order they were made, and no wait holds
// a pointer into the output. Only one call may wait for input: a write that would need the
// peer's bytes while a read waits for them (renegotiation, which the context refuses) fails.
class TlsStream {
 public:
  using Result = std::tuple<boost::system::error_code, std::size_t>;
  // The most plain bytes one write takes: several full records, which leave with one system
  // call.
  static constexpr std::size_t kWriteMax = 128 * 1024;

  TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Waits for the client's first bytes, then makes the session and agrees on it with the
  // client; false when that failed, the client closed, or the socket was closed meanwhile (a
  // wait ended so leaves nothing made).
  boost::asio::awaitable<bool> handshake();

  // Decrypts received bytes into the first buffer that is not empty.
  template <class MutableBuffers>
  boost::asio::awaitable<Result> read_some(const MutableBuffers& buffers) {
    return read_into(first_buffer(boost::asio::buffer_sequence_begin(buffers),
                                  boost::asio::buffer_sequence_end(buffers)));
  }

  // Encrypts and sends the first bytes of the buffers, kWriteMax at most (a few records'
  // worth), as from one buffer.
  template <class ConstBuffers>
  boost::asio::awaitable<Result> write_some(const ConstBuffers& buffers) {
    return write_from(gather(buffers));
  }

  // The same without waiting: encrypts the first bytes of the buffers and gives the socket
  // what it takes at once. Returns the bytes taken when all their records went out; when some
  // must wait for room, 0 with would_block, and the next write_some, given the same bytes,
  // sends those records and counts the bytes they carry as its own.
  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return write_now_from(gather(buffers), ec);
  }

  // The protocol agreed on by ALPN, empty when none was.
  std::string_view protocol() const;

  // Gives back the input and output storage and OpenSSL's record buffers, as far as nothing
  // waits in them, while the stream waits for its client to send: a connection that waits
  // long holds its session alone.
  void release_idle_buffers();

  // Ends the session with close_notify, so that the peer can tell the end of the data from a
  // cut; once only, and not after the session or the socket has failed. The record goes out
  // like any other, waiting for room if need be; the peer's close_notify is not awaited.
  boost::asio::awaitable<boost::system::error_code> send_close_notify();

  // The BIO's side: what OpenSSL reads and writes.
  int take_input(char* out, int size);
  void add_output(const char* data, int size);

 private:
  // read_some semantics: the first buffer that is not empty is the one worked on.
  template <class It>
  static auto first_buffer(It it, It end) -> std::remove_cvref_t<decltype(*it)> {
    for (; it != end; ++it) {
      if (boost::asio::buffer_size(*it) > 0) return *it;
    }
    return {};
  }
  // The first bytes of the buffers, up to kWriteMax: the first buffer that is not empty when it
  // holds them all, else all of them copied behind each other into `gathered_`, so that a
  // short head in front of a long text shares its records. (Records of bytes still owed, see
  // write_now, were made from `gathered_` with these same bytes: they are not copied again.)
  template <class ConstBuffers>
  boost::asio::const_buffer gather(const ConstBuffers& buffers) {
    if constexpr (kOneBuffer<ConstBuffers>) return *boost::asio::buffer_sequence_begin(buffers);
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (it != end && boost::asio::buffer_size(*it) == 0) ++it;
    if (it == end) return {};
    boost::asio::const_buffer first = *it;
    // Usually so: an answer's head with its small body, or a piece of a long body.
    if (first.size() >= kWriteMax || ++it == end) return first;
    return gather_more(first, buffers);
  }
  template <class ConstBuffers>
  boost::asio::const_buffer gather_more(boost::asio::const_buffer first,
                                        const ConstBuffers& buffers) {
    std::size_t size = std::min(boost::asio::buffer_size(buffers), kWriteMax);
    if (size == first.size()) return first;  // the buffers behind it are empty
    // Left uninitialised, as make_unique_for_overwrite would (which libc++ 14 lacks).
    if (!gathered_) gathered_.reset(new char[kWriteMax]);
    boost::asio::mutable_buffer out(gathered_.get(), size);
    if (owed_ == 0) boost::asio::buffer_copy(out, buffers);
    return out;
  }

  // The handshake once the client's first bytes are there.
  boost::asio::awaitable<bool> agree();
  // The session and its BIO, which reads and writes the stream's buffers; false when OpenSSL
  // could not make them.
  bool make_session();
  // Makes the close_notify record, unless the session is over; false when none was made.
  bool make_close_notify();
  // read_into and write_from are plain functions that hand on the coroutine of drive: an
  // empty buffer is dealt with inside its loop, never by a co_return before the first
  // suspension, a form that GCC 12 compiles wrongly here.
  boost::asio::awaitable<Result> read_into(boost::asio::mutable_buffer buffer);
  // Repeats an OpenSSL read or write call, feeding it bytes from the socket (first of all
  // with `fill_first`), until it succeeds or fails, and sends what it produced.
  template <class Call>
  boost::asio::awaitable<Result> drive(bool fill_first, Call call);
  boost::asio::awaitable<Result> write_from(boost::asio::const_buffer buffer);
  std::size_t write_now_from(boost::asio::const_buffer buffer, boost::system::error_code& ec);
  // Reads more bytes from the socket into `in_`; false when the socket failed or closed.
  boost::asio::awaitable<bool> fill();
  // Counts `n` bytes read into `in_`.
  void received(std::size_t n);
  // What the socket holds already, read into `in_` without waiting; would_block when empty.
  std::size_t read_now(boost::system::error_code& ec);
  // A read for a connection with nothing buffered, which may wait long: the storage is given
  // back, and made again once the socket is readable, for a read at once.
  template <class Token>
  auto async_read_when_readable(Token&& token);
  // Makes room at the end of `in_` (made if it is not there) for what the socket holds.
  boost::asio::mutable_buffer input_room();
  // Sends all of `out_`; false when the socket failed. flush_now writes what the socket takes
  // at once and tells whether all of it went, or gives the socket's error; flush_rest waits for
  // room for the rest.
  util::Result<bool, boost::system::error_code> flush_now();
  boost::asio::awaitable<bool> flush_rest();
  boost::asio::awaitable<bool> flush();
  // What a failed OpenSSL call means for the caller, after flushing what it wrote (an alert).
  boost::asio::awaitable<boost::system::error_code> failure(int result);

  boost::asio::ip::tcp::socket socket_;
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;          // made by the handshake
  std::unique_ptr<char[]> in_;  // made by the first read after a wait with nothing in it
  std::size_t in_begin_ = 0;
  std::size_t in_end_ = 0;
  // Whether the last read from the socket left room in `in_`, so emptied the socket.
  bool drained_ = true;
  std::string out_;
  // Where the bytes of several buffers are put behind each other for one write; given back
  // when the answer is over.
  std::unique_ptr<char[]> gathered_;
  // Plain bytes whose records write_now made but could not send in full: the next write
  // reports them as written once those records are out.
  std::size_t owed_ = 0;
  // A fatal error or a failed write, after which nothing more may be sent; or the end sent.
  bool finished_ = false;
  // A call waits for the peer's bytes.
  bool awaiting_input_ = false;
  // The stream waits for the socket to become readable, with no read into `in_` pending.
  bool waiting_readable_ = false;
};

}  // namespace quernix::server
