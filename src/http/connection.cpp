#include "http/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <charconv>
#include <optional>
#include <vector>

#include "http/request_url.hpp"
#include "http/response_head.hpp"
#include "http/send_file.hpp"
#include "http/tls_stream.hpp"

namespace quernix::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kBodyChunk = 128 * 1024;
// Files up to this size go out in the same write as the head.
constexpr std::size_t kInlineFile = 32 * 1024;
// What a closing connection still reads and discards so that the client sees the answer.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr int kLingerRounds = 5;

using Parser = bhttp::request_parser<bhttp::buffer_body>;

bool expects_continue(const bhttp::request_header<>& head) {
  auto it = head.find(Field::expect);
  return head.version() >= 11 && it != head.end() && beast::iequals(it->value(), "100-continue");
}

std::string chunk_header(std::size_t size) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 2, size, 16);
  (void)ec;
  *end++ = '\r';
  *end++ = '\n';
  return std::string(buf, end);
}

// How many body bytes go out in the head's buffer: a small file or a short text.
std::size_t inline_room(Body& body) {
  if (const FileSegment* file = body.as_file(); file && file->length <= kInlineFile) {
    return static_cast<std::size_t>(file->length);
  }
  if (const std::string* text = body.as_text(); text && text->size() <= kInlineFile) {
    return text->size() + 32;  // room for chunk framing too
  }
  return 0;
}

template <class Stream>
class Connection final : public BodyReader {
 public:
  template <class... StreamArgs>
  Connection(bool tls, ConnectionEnv env, StreamArgs&&... stream_args)
      : stream_(std::forward<StreamArgs>(stream_args)...),
        tls_(tls),
        env_(env),
        deadline_([this] { expire(); }) {}

  asio::awaitable<void> run();
  asio::awaitable<std::size_t> read(std::span<char> out, std::error_code& ec) override;

 private:
  tcp::socket& socket() { return beast::get_lowest_layer(stream_); }
  void expire() {
    if (deadline_.waiting() == Deadline::Waiting::next_request) {
      // A kept connection idle for too long is ended in order, as after an answer that
      // closes it: over TLS that means close_notify. (A connection closed to make room has
      // its marker cleared first, so it is closed at once below.)
      idle_ended_ = true;
      boost::system::error_code ignored;
      socket().cancel(ignored);
      return;
    }
    expired_ = true;
    boost::system::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().cancel(ignored);
  }

  // A wait for room to write fails when no byte has left the send queue for the limit, not
  // when the socket stays unwritable: the kernel reports room only after a large part of the
  // buffer has drained, which a slow but steady reader may take long to reach.
  void arm_write() {
    deadline_.arm_progress(env_.settings.write_timeout, socket().native_handle());
  }
  asio::awaitable<bool> fill(Clock::duration limit);
  asio::awaitable<std::size_t> read_direct(std::span<char> out, std::error_code& ec);
  bool body_complete() const { return direct_body_ ? *direct_body_ == 0 : parser_->is_done(); }
  asio::awaitable<bool> read_head(bool first);
  asio::awaitable<bool> serve_request();
  template <class Buffers>
  asio::awaitable<bool> write_all(const Buffers& buffers);
  asio::awaitable<bool> send(Response& response, CompletedHead& head);
  asio::awaitable<bool> send_text(const std::string& text, CompletedHead& head);
  asio::awaitable<bool> send_file(FileSegment& file, CompletedHead& head);
  asio::awaitable<bool> send_source(BodySource& source, CompletedHead& head,
                                    std::optional<std::uint64_t> length);
  asio::awaitable<void> linger();
  // Ends a TLS session with close_notify, under the write limit (plain TCP has none to end);
  // false when the limit ran out.
  asio::awaitable<bool> end_session();

  Stream stream_;
  bool tls_;
  ConnectionEnv env_;
  Deadline deadline_;
  bool expired_ = false;
  bool idle_ended_ = false;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  bool continue_pending_ = false;
  // A body of announced length is read past the parser, straight into the reader's buffer;
  // this many of its bytes are still to come.
  std::optional<std::uint64_t> direct_body_;
  tcp::endpoint local_;
  asio::ip::address peer_;
  std::string head_buffer_;
};

template <class Stream>
asio::awaitable<void> Connection<Stream>::run() {
  boost::system::error_code ec;
  local_ = socket().local_endpoint(ec);
  peer_ = socket().remote_endpoint(ec).address();
  if (peer_.is_v6() && peer_.to_v6().is_v4_mapped()) {
    peer_ = asio::ip::make_address_v4(asio::ip::v4_mapped, peer_.to_v6());
  }
  if (ec) co_return;
  // Writes are tried at once (see write_all); asynchronous operations are not affected.
  socket().non_blocking(true, ec);
  if (ec) co_return;
  env_.worker.watch(deadline_);
  deadline_.waiting(Deadline::Waiting::head);

  if constexpr (!std::is_same_v<Stream, tcp::socket>) {
    deadline_.arm(env_.settings.read_timeout);
    auto [hs] = co_await stream_.async_handshake(asio::ssl::stream_base::server, nothrow);
    deadline_.disarm();
    if (hs) co_return;
  }

  for (bool first = true;; first = false) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(boost::none);
    if (!co_await read_head(first)) break;
    if (!co_await serve_request()) break;
  }
  if (idle_ended_) {
    // Nothing of the client's waits to be read: only the session is to be ended.
    co_await end_session();
  } else if (!expired_) {
    co_await linger();
  }
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::fill(Clock::duration limit) {
  deadline_.arm(limit);
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadChunk), nothrow);
  deadline_.disarm();
  if (ec) co_return false;
  idle_ended_ = false;  // bytes that came before the end of an idle wait took effect
  buffer_.commit(n);
  co_return true;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::read_head(bool first) {
  // The parser applies its limit to each call and consumes complete fields as it goes, so a
  // head sent in pieces is held to the limit here, by what it has consumed and what waits.
  std::size_t head_bytes = 0;
  // The whole head must arrive within its own limit, counted from its first byte.
  std::optional<Clock::time_point> head_end;
  for (;;) {
    if (buffer_.size() > 0) {
      if (!head_end) head_end = Clock::now() + env_.settings.head_timeout;
      beast::error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      head_bytes += used;
      if (head_bytes > kHeaderLimit) co_return false;
      if (!ec && parser_->is_header_done()) {
        deadline_.waiting(Deadline::Waiting::none);
        co_return true;
      }
      if (ec && ec != bhttp::error::need_more) co_return false;
      if (head_bytes + buffer_.size() >= kHeaderLimit) co_return false;
      if (!ec && used > 0) continue;
    }
    Clock::duration limit = env_.settings.read_timeout;
    if (head_end) {
      limit = std::min(limit, *head_end - Clock::now());
      if (limit <= Clock::duration::zero()) {
        expire();
        co_return false;
      }
    } else if (!first) {
      limit = env_.settings.keep_alive;
    }
    // What the connection waits for, for a worker that must make room: the next request of
    // a kept connection, or the rest of a head (counted from its first wait).
    if (!head_end && !first) {
      deadline_.waiting(Deadline::Waiting::next_request);
    } else if (deadline_.waiting() != Deadline::Waiting::head) {
      deadline_.waiting(Deadline::Waiting::head);
    }
    if (!co_await fill(limit)) co_return false;
  }
}

template <class Stream>
asio::awaitable<std::size_t> Connection<Stream>::read(std::span<char> out, std::error_code& ec) {
  if (!parser_ || body_complete() || out.empty()) co_return 0;
  if (continue_pending_) {
    continue_pending_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!co_await write_all(asio::buffer(kContinue))) {
      ec = std::make_error_code(std::errc::connection_aborted);
      co_return 0;
    }
  }
  if (direct_body_) co_return co_await read_direct(out, ec);
  auto& body = parser_->get().body();
  for (;;) {
    if (buffer_.size() > 0) {
      body.data = out.data();
      body.size = out.size();
      beast::error_code perr;
      std::size_t used = parser_->put(buffer_.data(), perr);
      buffer_.consume(used);
      std::size_t produced = out.size() - body.size;
      body.data = nullptr;
      body.size = 0;
      if (perr && perr != bhttp::error::need_buffer && perr != bhttp::error::need_more) {
        ec = std::make_error_code(std::errc::bad_message);
        co_return 0;
      }
      if (produced > 0 || parser_->is_done()) co_return produced;
      if (used > 0) continue;
      // The parser takes a chunk-size line with its extensions, and the trailer section, only
      // once they are whole, and sets them no limit: hold what waits for them to that of a head.
      if (buffer_.size() >= kHeaderLimit) {
        ec = std::make_error_code(std::errc::bad_message);
        co_return 0;
      }
    }
    if (!co_await fill(env_.settings.read_timeout)) {
      ec = std::make_error_code(expired_ ? std::errc::timed_out : std::errc::connection_aborted);
      co_return 0;
    }
  }
}

template <class Stream>
asio::awaitable<std::size_t> Connection<Stream>::read_direct(std::span<char> out,
                                                             std::error_code& ec) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *direct_body_));
  if (buffer_.size() > 0) {
    std::size_t n = asio::buffer_copy(asio::buffer(out.data(), want), buffer_.data());
    buffer_.consume(n);
    *direct_body_ -= n;
    co_return n;
  }
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    // A body streaming in is usually waiting in the socket already: take it without a round
    // through the event loop.
    boost::system::error_code error;
    std::size_t n = socket().read_some(asio::buffer(out.data(), want), error);
    if (!error) {
      *direct_body_ -= n;
      co_return n;
    }
    if (error != asio::error::would_block && error != asio::error::try_again) {
      ec = std::make_error_code(std::errc::connection_aborted);
      co_return 0;
    }
  }
  deadline_.arm(env_.settings.read_timeout);
  auto [error, n] = co_await stream_.async_read_some(asio::buffer(out.data(), want), nothrow);
  deadline_.disarm();
  if (error) {
    ec = std::make_error_code(expired_ ? std::errc::timed_out : std::errc::connection_aborted);
    co_return 0;
  }
  *direct_body_ -= n;
  co_return n;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::serve_request() {
  auto& message = parser_->get();
  bool http11 = message.version() >= 11;
  auto url = request_url(tls_ ? "https" : "http", message, local_);
  // With a transfer coding other than chunked the body has no known end: reading on would
  // take its bytes for a further request.
  bool unframed = message.find(Field::transfer_encoding) != message.end() && !parser_->chunked();
  if (!url || unframed) {
    Response bad;
    bad.status = Status::bad_request;
    ResponseContext context{message.method() == Verb::head, http11, false, env_.worker.http_date()};
    CompletedHead head = complete_response(bad, context);
    co_await send(bad, head);
    co_return false;
  }

  continue_pending_ = !parser_->is_done() && expects_continue(message);
  direct_body_.reset();
  if (!parser_->is_done() && !parser_->chunked() && parser_->content_length()) {
    direct_body_ = *parser_->content_length();
  }
  Request request;
  request.head = std::move(message.base());
  request.set_url(std::move(*url));
  request.peer = peer_;
  request.body = this;
  Response response = co_await env_.chain.run(request);

  // A body left unread makes the connection unusable for a further request.
  bool keep_alive = parser_->keep_alive() && body_complete();
  ResponseContext context{request.method() == Verb::head, http11, keep_alive,
                          env_.worker.http_date(), inline_room(response.body)};
  CompletedHead head = complete_response(response, context, std::move(head_buffer_));
  bool sent = co_await send(response, head);
  // Keep the storage of an ordinary head for the next answer, not that of a long text.
  if (head.text.capacity() <= 2 * kInlineFile) head_buffer_ = std::move(head.text);
  co_return sent&& head.keep_alive;
}

template <class Stream>
template <class Buffers>
asio::awaitable<bool> Connection<Stream>::write_all(const Buffers& buffers) {
  beast::buffers_suffix<Buffers> rest(buffers);
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    // Most answers fit in the socket's send buffer: write at once on the non-blocking socket
    // and wait through the event loop only for what does not fit.
    boost::system::error_code ec;
    rest.consume(socket().write_some(rest, ec));
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  }
  while (beast::buffer_bytes(rest) > 0) {
    arm_write();
    auto [ec, n] = co_await stream_.async_write_some(rest, nothrow);
    deadline_.disarm();
    if (ec) co_return false;
    rest.consume(n);
  }
  co_return true;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::send(Response& response, CompletedHead& head) {
  if (head.framing == Framing::none) co_return co_await write_all(asio::buffer(head.text));
  Body& body = response.body;
  std::optional<std::uint64_t> length = head.length;
  if (const std::string* text = body.as_text(); text && head.framing != Framing::length) {
    co_return co_await send_text(*text, head);
  }
  if (const std::string* text = body.as_text(); text && length == text->size()) {
    co_return co_await send_text(*text, head);
  }
  if (FileSegment* file = body.as_file(); file && length == file->length) {
    co_return co_await send_file(*file, head);
  }
  if (BodySource* source = body.as_stream()) co_return co_await send_source(*source, head, length);
  auto source = std::move(body).into_source();
  co_return co_await send_source(*source, head, length);
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::send_text(const std::string& text, CompletedHead& head) {
  if (head.framing == Framing::chunked) {
    std::string& out = head.text;
    if (!text.empty()) out.append(chunk_header(text.size())).append(text).append("\r\n");
    out.append("0\r\n\r\n");
    co_return co_await write_all(asio::buffer(out));
  }
  if (tls_ || text.size() <= kInlineFile) {
    head.text.append(text);
    co_return co_await write_all(asio::buffer(head.text));
  }
  std::array<asio::const_buffer, 2> parts{asio::buffer(head.text), asio::buffer(text)};
  co_return co_await write_all(parts);
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::send_file(FileSegment& file, CompletedHead& head) {
  if (file.length <= kInlineFile) {
    // One write for head and body: read the file straight behind the head.
    std::size_t at = head.text.size();
    head.text.resize(at + file.length);
    detail::FileSource source(std::move(file));
    std::size_t filled = 0;
    while (filled < head.text.size() - at) {
      std::error_code ec;
      std::size_t n = source.read(
          std::span(head.text.data() + at + filled, head.text.size() - at - filled), ec);
      if (ec || n == 0) co_return false;
      filled += n;
    }
    co_return co_await write_all(asio::buffer(head.text));
  }
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    boost::system::error_code ec;
    std::size_t n = socket().send(asio::buffer(head.text), MSG_MORE, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
    if (n != head.text.size() &&
        !co_await write_all(asio::buffer(head.text.data() + n, head.text.size() - n))) {
      co_return false;
    }
    while (file.length > 0) {
      SendResult r =
          send_file_chunk(socket().native_handle(), file.fd.get(), file.offset, file.length);
      if (r == SendResult::progress) continue;
      // A full socket buffer: a further call now would only fail, so wait for room first.
      if (r != SendResult::would_block && r != SendResult::filled) co_return false;
      arm_write();
      auto [wait] = co_await socket().async_wait(tcp::socket::wait_write, nothrow);
      deadline_.disarm();
      if (wait) co_return false;
    }
    co_return true;
  } else {
    std::uint64_t length = file.length;
    detail::FileSource source(std::move(file));
    co_return co_await send_source(source, head, length);
  }
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::send_source(BodySource& source, CompletedHead& head,
                                                      std::optional<std::uint64_t> length) {
  bool chunked = head.framing == Framing::chunked;
  std::vector<char> data(kBodyChunk);
  std::string out = std::move(head.text);  // the head goes out with the first piece
  std::uint64_t sent = 0;
  for (;;) {
    std::error_code ec;
    std::size_t n = source.read(data, ec);
    if (ec) co_return false;  // cut short: the client sees an incomplete answer
    if (n == 0) break;
    sent += n;
    if (length && sent > *length) co_return false;
    if (chunked) out.append(chunk_header(n));
    out.append(data.data(), n);
    if (chunked) out.append("\r\n");
    if (!co_await write_all(asio::buffer(out))) co_return false;
    out.clear();
  }
  if (chunked) out.append("0\r\n\r\n");
  if (!out.empty() && !co_await write_all(asio::buffer(out))) co_return false;
  co_return !length || sent == *length;
}

template <class Stream>
asio::awaitable<bool> Connection<Stream>::end_session() {
  if constexpr (std::is_same_v<Stream, tcp::socket>) {
    co_return true;
  } else {
    // Without close_notify the client cannot tell an answer that runs to the close from a cut.
    arm_write();
    co_await stream_.async_shutdown(nothrow);
    deadline_.disarm();
    co_return !expired_;
  }
}

template <class Stream>
asio::awaitable<void> Connection<Stream>::linger() {
  if (!co_await end_session()) co_return;
  boost::system::error_code ignored;
  socket().shutdown(tcp::socket::shutdown_send, ignored);
  std::array<char, 16 * 1024> sink;
  std::size_t drained = 0;
  // Each read has the linger limit, and all of them together a few times that, so that a
  // client trickling bytes cannot hold a closing connection for long.
  const auto end = Clock::now() + kLingerRounds * env_.settings.linger_timeout;
  while (drained < kLingerBytes) {
    const auto now = Clock::now();
    if (now >= end) break;
    deadline_.arm(std::min<Clock::duration>(env_.settings.linger_timeout, end - now));
    auto [ec, n] = co_await socket().async_read_some(asio::buffer(sink), nothrow);
    deadline_.disarm();
    if (ec) break;
    drained += n;
  }
}

}  // namespace

asio::awaitable<void> serve_plain(tcp::socket socket, ConnectionEnv env) {
  Connection<tcp::socket> connection(false, env, std::move(socket));
  co_await connection.run();
}

asio::awaitable<void> serve_tls(tcp::socket socket, asio::ssl::context& tls, ConnectionEnv env) {
  Connection<TlsStream> connection(true, env, std::move(socket), tls);
  co_await connection.run();
}

}  // namespace quernix::http
