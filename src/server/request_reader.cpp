#include "server/request_reader.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <new>
#include <string_view>

#include "server/expect_continue.hpp"
#include "server/transport.hpp"

namespace quernix::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr std::size_t kHeaderLimit = RequestParser::kHeaderLimit;
// Reads for a body take large pieces. Reads for a head start small, as most heads are, and
// grow only for a head that does not fit; storage that grew for a long head is kept for the
// connection's next heads, larger storage (a body's) is given up once it is empty. So a
// connection waiting for its next request holds about what its client's heads take.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kFirstHeadRead = 256;
constexpr std::size_t kKeptHeadStorage = 4 * 1024;
// Heads up to this long are first read by scan_common_head, again as more bytes arrive
// (each time from the start), until it has one or leaves it to the parser.
constexpr std::size_t kScannedHead = 4 * 1024;

}  // namespace

// The event loop tries a read at once before it waits for the socket to become readable. After
// a read that emptied the socket (an answer is usually written in between) that try would
// mostly find nothing, so the next read waits for readability first: after a read that gave
// fewer bytes than it asked for, the transport's read_when_readable, which waits where such a
// read empties the socket (plain TCP) and is a plain read where it does not (TLS). A wait costs the
// loop an epoll_ctl, as the empty try costs a recv; but the waits complete in the order the
// requests arrived, where tries made at the end of a long pass take the connections in the loop's
// own order, which spreads the answers to one client over more of its wake-ups. A request read
// after such a wait was reported by the loop's last gathering of events, so it had arrived
// before any file of this pass was opened.
template <class Transport>
asio::awaitable<bool> RequestReader<Transport>::fill(Clock::duration limit, std::size_t room,
                                                     Reading what) {
  auto buffer = buffer_.prepare(room);
  // One co_await of the read chosen: with a co_await in each arm of ?: GCC 12 made a read here
  // that never ended.
  auto read = drained_ ? transport_.read_when_readable(buffer, [&] { arm(limit, what); })
                       : (arm(limit, what), transport_.read_some(buffer));
  auto [ec, n] = co_await std::move(read);
  limits_.done();
  peer_closed_ = ec == asio::error::eof;
  if (ec) co_return false;
  limits_.bytes_arrived();
  buffer_.commit(n);
  drained_ = n < room;
  co_return true;
}

template <class Transport>
void RequestReader<Transport>::ParserDelete::operator()(Parser* parser) const {
  parser->~Parser();
  asio::recycling_allocator<Parser>().deallocate(parser, 1);
}

template <class Transport>
auto RequestReader<Transport>::make_parser(http::Request& request)
    -> std::unique_ptr<Parser, ParserDelete> {
  asio::recycling_allocator<Parser> allocator;
  Parser* storage = allocator.allocate(1);
  try {
    return std::unique_ptr<Parser, ParserDelete>(new (storage) Parser(request));
  } catch (...) {
    allocator.deallocate(storage, 1);
    throw;
  }
}

template <class Transport>
asio::awaitable<bool> RequestReader<Transport>::read_head(bool first) {
  // The large storage of a body read before is not kept while the connection waits for its
  // next request; bytes that wait in it already are.
  if (buffer_.size() == 0 && buffer_.capacity() > kKeptHeadStorage) buffer_.shrink_to_fit();
  // Nor is a parser: one is made when the head's first bytes are there.
  parser_.reset();
  const ServerSettings& settings = limits_.settings();
  Deadline& deadline = limits_.deadline();
  // The parser applies its limit to each call and consumes complete fields as it goes, so a
  // head sent in pieces is held to the limit here, by what it has consumed and what waits.
  std::size_t head_bytes = 0;
  // The whole head must arrive within its own limit, counted from its first byte.
  std::optional<Clock::time_point> head_end;
  scanned_ = {};
  for (;;) {
    if (buffer_.size() > 0) {
      if (!head_end) head_end = Clock::now() + settings.head_timeout;
      // A short head is first scanned whole; a long one, or one of another form, is parsed.
      bool scanning = !parser_ && buffer_.size() <= kScannedHead;
      if (scanning) {
        auto data = buffer_.data();
        scanned_ = scan_common_head(
            std::string_view(static_cast<const char*>(data.data()), data.size()), request_);
        if (scanned_.outcome == HeadScan::complete) {
          buffer_.consume(scanned_.size);
          deadline.waiting(Deadline::Waiting::none);
          co_return true;
        }
      }
      if (!scanning || scanned_.outcome == HeadScan::declined) {
        if (!parser_) parser_ = make_parser(request_);
        beast::error_code ec;
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        head_bytes += used;
        if (head_bytes > kHeaderLimit) co_return false;
        if (!ec && parser_->is_header_done()) {
          deadline.waiting(Deadline::Waiting::none);
          co_return true;
        }
        if (ec && ec != bhttp::error::need_more) co_return false;
        if (head_bytes + buffer_.size() >= kHeaderLimit) co_return false;
        if (!ec && used > 0) continue;
      }
    }
    Clock::duration limit = settings.read_timeout;
    if (head_end) {
      limit = std::min(limit, *head_end - Clock::now());
      if (limit <= Clock::duration::zero()) {
        limits_.expire();
        co_return false;
      }
    } else if (!first) {
      limit = settings.keep_alive;
    }
    // What the connection waits for, for a worker that must make room: the next request of
    // a kept connection, or the rest of a head (counted from its first wait).
    if (!head_end && !first) {
      deadline.waiting(Deadline::Waiting::next_request);
    } else if (deadline.waiting() != Deadline::Waiting::head) {
      deadline.waiting(Deadline::Waiting::head);
    }
    // The room left, or a small read more: a long head grows the buffer as it arrives.
    if (!co_await fill(limit, std::max(kFirstHeadRead, buffer_.capacity() - buffer_.size()),
                       Reading::head)) {
      co_return false;
    }
  }
}

template <class Transport>
bool RequestReader<Transport>::body_has_known_end() const {
  const http::RequestFields& fields = request_.headers();
  return fields.find(http::Field::transfer_encoding) == fields.end() ||
         (parser_ && parser_->chunked());
}

template <class Transport>
void RequestReader<Transport>::start_body() {
  direct_body_.reset();
  if (!parser_) {
    if (scanned_.content_length.value_or(0) > 0) direct_body_ = scanned_.content_length;
  } else if (!parser_->is_done() && !parser_->chunked() && parser_->content_length()) {
    direct_body_ = *parser_->content_length();
  }
  continue_pending_ = !body_complete() && expects_continue(request_);
}

template <class Transport>
std::error_code RequestReader<Transport>::read_failure() const {
  return std::make_error_code(limits_.expired() ? std::errc::timed_out
                                                : std::errc::connection_aborted);
}

template <class Transport>
asio::awaitable<std::size_t> RequestReader<Transport>::read(std::span<char> out,
                                                            std::error_code& ec) {
  if (body_complete() || out.empty()) co_return 0;
  if (continue_pending_) {
    continue_pending_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!co_await writer_.write_all(asio::buffer(kContinue))) {
      ec = std::make_error_code(std::errc::connection_aborted);
      co_return 0;
    }
  }
  if (direct_body_) co_return co_await read_direct(out, ec);
  for (;;) {
    if (buffer_.size() > 0) {
      parser_->body_room(out);
      beast::error_code perr;
      std::size_t used = parser_->put(buffer_.data(), perr);
      buffer_.consume(used);
      std::size_t produced = out.size() - parser_->room_left();
      parser_->body_room({});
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
    if (!co_await fill(limits_.settings().read_timeout, kReadChunk, Reading::body)) {
      ec = read_failure();
      co_return 0;
    }
  }
}

template <class Transport>
asio::awaitable<std::size_t> RequestReader<Transport>::read_direct(std::span<char> out,
                                                                   std::error_code& ec) {
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *direct_body_));
  if (buffer_.size() > 0) {
    std::size_t n = asio::buffer_copy(asio::buffer(out.data(), want), buffer_.data());
    buffer_.consume(n);
    *direct_body_ -= n;
    co_return n;
  }
  boost::system::error_code error;
  std::size_t n = transport_.read_now(asio::buffer(out.data(), want), error);
  if (!error) {
    *direct_body_ -= n;
    co_return n;
  }
  if (error != asio::error::would_block && error != asio::error::try_again) {
    ec = std::make_error_code(std::errc::connection_aborted);
    co_return 0;
  }
  limits_.reading_body(limits_.settings().read_timeout);
  auto [failed, got] = co_await transport_.read_some(asio::buffer(out.data(), want));
  limits_.done();
  if (failed) {
    ec = read_failure();
    co_return 0;
  }
  *direct_body_ -= got;
  co_return got;
}

template class RequestReader<PlainTransport>;
template class RequestReader<TlsTransport>;

}  // namespace quernix::server
