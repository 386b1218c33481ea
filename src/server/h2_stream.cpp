/*
 * Carries one HTTP/2 request and its answer between a session, which pushes header fields and body
 * bytes in and pulls answer bytes out, and a handler coroutine that awaits read(). The two sides
 * meet in the body buffer, the end and abort flags, and a timer whose cancellation resumes a
 * waiting read. Nothing here locks, so calls on a stream must not run concurrently. An object
 * serves one stream after another: release() clears the state before open() sets the next id.
 */
#include "server/h2_stream.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstring>

#include "server/expect_continue.hpp"
#include "server/nothrow.hpp"

namespace quernix::server {

namespace asio = boost::asio;

namespace {
// What a field costs against the header block's limit besides its texts (as a peer counts it
// for SETTINGS_MAX_HEADER_LIST_SIZE).
constexpr std::size_t kFieldOverhead = 32;
// The storage a stream keeps for its body's bytes once they are read, a window's worth; more
// is given back.
constexpr std::size_t kKeptBody = 256 * 1024;
}  // namespace

H2Stream::H2Stream(H2StreamOwner& owner, http::RequestServices& services,
                   asio::any_io_executor executor, Clock::duration read_timeout)
    : owner_(owner), request_(services), wake_(std::move(executor)), read_timeout_(read_timeout) {}

void H2Stream::open(std::int32_t id) {
  id_ = id;
  // The stages read the version of the request line; the exchange keeps HTTP/1.1's meaning.
  request_.set_version(11);
}

void H2Stream::release() {
  request_.clear_head();
  request_.set_url(web::UrlText());
  request_.body = nullptr;
  header_bytes_ = 0;
  oversized_ = false;
  has_authority_ = false;
  authority_.clear();
  // The unread count is discarded here; a session that owes those bytes to the connection's window
  // has to call drop_body() itself first.
  drop_body();
  body_ended_ = false;
  aborted_ = false;
  continue_asked_ = false;
  answer_ = http::Body();
  answer_at_ = 0;
  answer_left_.reset();
  handler_running = false;
  closed = false;
  answered = false;
  sending = false;
}

bool H2Stream::add_field(std::string_view name, std::string_view value, std::size_t limit) {
  if (oversized_) return false;
  // A 4-byte name with a 10-byte value costs 46. The sum is taken before the field is stored, so
  // the one that crosses the limit is not kept.
  header_bytes_ += name.size() + value.size() + kFieldOverhead;
  if (header_bytes_ > limit) {
    oversized_ = true;
    return false;
  }
  if (name.empty() || name.front() != ':') {
    request_.headers().add(name, value);
  } else if (name == ":method") {
    request_.set_method(value);
  } else if (name == ":path") {
    request_.set_target(value);
  } else if (name == ":authority") {
    // The flag tells an empty ":authority" from an absent one.
    has_authority_ = true;
    authority_.assign(value);
  }
  // ":scheme" is the connection's, https; ":protocol" is not allowed without the setting
  // that enables it, which nghttp2 does not send.
  return true;
}

void H2Stream::body_arrived(std::span<const std::uint8_t> bytes) {
  if (body_at_ == body_.size()) {
    body_.clear();
    body_at_ = 0;
  }
  body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Cancelling completes the wait in read() with an error, which read() takes as a signal to look
  // at the state again.
  wake_.cancel();
}

void H2Stream::body_ended() {
  body_ended_ = true;
  wake_.cancel();
}

std::size_t H2Stream::drop_body() {
  std::size_t unread = body_.size() - body_at_;
  std::string().swap(body_);
  body_at_ = 0;
  return unread;
}

void H2Stream::abort() {
  aborted_ = true;
  wake_.cancel();
}

asio::awaitable<std::size_t> H2Stream::read(std::span<char> out, std::error_code& ec) {
  if (out.empty()) co_return 0;
  for (;;) {
    // Buffered bytes are looked at before the end and abort flags, so what arrived earlier is
    // still delivered.
    if (body_at_ < body_.size()) {
      std::size_t n = std::min(out.size(), body_.size() - body_at_);
      std::memcpy(out.data(), body_.data() + body_at_, n);
      body_at_ += n;
      if (body_at_ == body_.size() && body_.capacity() > kKeptBody) std::string().swap(body_);
      if (!aborted_) owner_.consumed(id_, n);
      co_return n;
    }
    // Tested before the abort: a body that came whole ends normally even if the stream has closed
    // since.
    if (body_ended_) co_return 0;
    if (aborted_) {
      ec = std::make_error_code(std::errc::connection_aborted);
      co_return 0;
    }
    // Asked at most once per stream, and only when a read finds no bytes.
    if (!continue_asked_) {
      continue_asked_ = true;
      if (expects_continue(request_)) owner_.send_continue(id_);
    }
    // Each wait gets the full limit, so it bounds a gap between arrivals, not the whole body.
    // Setting the expiry cancels a pending wait, hence one reader at a time.
    wake_.expires_after(read_timeout_);
    auto [waited] = co_await wake_.async_wait(kNothrow);
    // An expiry already queued cannot be cancelled, so bytes, an end or an abort arriving just
    // then win over the timeout.
    if (!waited && body_at_ == body_.size() && !body_ended_ && !aborted_) {
      ec = std::make_error_code(std::errc::timed_out);
      co_return 0;
    }
  }
}

void H2Stream::answer_with(http::Body body, std::optional<std::uint64_t> length) {
  answer_ = std::move(body);
  answer_at_ = 0;
  answer_left_ = length;
}

std::size_t H2Stream::read_body(std::span<char> out, std::error_code& ec) {
  if (http::FileSegment* file = answer_.as_file()) return http::read_segment(*file, out, ec);
  if (const std::string* text = answer_.as_text()) {
    std::size_t n = text->copy(out.data(), out.size(), answer_at_);
    answer_at_ += n;
    return n;
  }
  if (http::BodySource* source = answer_.as_stream()) return source->read(out, ec);
  return 0;
}

bool H2Stream::read_answer(std::span<char> out, std::size_t& filled, bool& end) {
  filled = 0;
  end = false;
  // With 10 bytes left and room for 16, only 10 are asked for: a body longer than announced is cut
  // there, and one that yields 7 fails below.
  if (answer_left_)
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *answer_left_)));
  while (filled < out.size()) {
    std::error_code ec;
    std::size_t n = read_body(out.subspan(filled), ec);
    if (ec) return false;
    if (n == 0) break;
    filled += n;
  }
  if (answer_left_) {
    *answer_left_ -= filled;
    // A body that ends before its announced length cannot be completed.
    if (filled < out.size()) return false;
    end = *answer_left_ == 0;
  } else {
    // Without a length, only a short fill shows the end: 100 bytes into room for 100 leave `end`
    // false, and the next call gives 0 bytes and true.
    end = filled < out.size();
  }
  if (end) answer_ = http::Body();
  return true;
}

}  // namespace quernix::server
