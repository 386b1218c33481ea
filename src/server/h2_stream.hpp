#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "http/body.hpp"
#include "http/message.hpp"
#include "server/limits.hpp"

namespace quernix::server {

// What a stream asks of its session as its handler reads the body.
class H2StreamOwner {
 public:
  // `n` body bytes of stream `id` are taken: its window and the connection's may reopen.
  virtual void consumed(std::int32_t id, std::size_t n) = 0;
  // The client waits for a 100 (Continue) before it sends the body of stream `id`.
  virtual void send_continue(std::int32_t id) = 0;

 protected:
  ~H2StreamOwner() = default;
};

// One request and its answer on an HTTP/2 connection: the request as its header block gave
// it, the body's bytes as DATA frames bring them (no more than the stream's window, which
// reopens only as the handler takes them), and the answer's body as nghttp2 pulls it.
class H2Stream final : public http::BodyReader {
 public:
  H2Stream(H2StreamOwner& owner, http::RequestServices& services,
           boost::asio::any_io_executor executor, Clock::duration read_timeout);

  // Takes the stream `id` of the connection; its storage is what earlier streams left.
  void open(std::int32_t id);
  // The stream is over: forgets its request and answer, keeping their storage.
  void release();

  std::int32_t id() const { return id_; }
  http::Request& request() { return request_; }

  // The header block, field by field. Pseudo-header fields (":method", ":path",
  // ":authority"; nghttp2 has checked their presence and form) set the request line; the
  // others are added to the request's fields. False once the block is larger than `limit`:
  // the rest of it is not kept.
  bool add_field(std::string_view name, std::string_view value, std::size_t limit);
  bool oversized() const { return oversized_; }
  // ":authority", when the block had one.
  bool has_authority() const { return has_authority_; }
  std::string_view authority() const { return authority_; }

  // The request body as it comes; the end of the stream ends it.
  void body_arrived(std::span<const std::uint8_t> bytes);
  void body_ended();
  bool body_complete() const { return body_ended_ && body_at_ == body_.size(); }
  // Forgets the body's bytes that were received and not read; gives their count, which the
  // connection's window is to get back.
  std::size_t drop_body();
  // The stream is closed, or the connection ends: a read waiting for the body fails.
  void abort();
  bool aborted() const { return aborted_; }

  // The handler's reader of the body.
  boost::asio::awaitable<std::size_t> read(std::span<char> out, std::error_code& ec) override;

  // The answer's body, pulled by nghttp2 in pieces of at most the windows' room; `length`
  // is the announced length, checked as it is sent.
  void answer_with(http::Body body, std::optional<std::uint64_t> length);
  // Fills `out` from the answer's body; sets `end` with its last bytes. False when the body
  // failed (a file that shrank, a read error): the stream is to be reset.
  bool read_answer(std::span<char> out, std::size_t& filled, bool& end);
  // The bytes of the answer's body still to send, when its length is known.
  std::optional<std::uint64_t> answer_left() const { return answer_left_; }

  // Where the stream is in its life, kept by the session.
  bool handler_running = false;  // the chain is at work on the request
  bool closed = false;           // nghttp2 closed the stream
  bool answered = false;         // the answer is submitted
  bool sending = false;          // the answer's DATA is still being sent

 private:
  // The answer's next bytes into `out`; 0 at its end.
  std::size_t read_body(std::span<char> out, std::error_code& ec);

  H2StreamOwner& owner_;
  std::int32_t id_ = 0;
  http::Request request_;
  std::size_t header_bytes_ = 0;
  bool oversized_ = false;
  bool has_authority_ = false;
  std::string authority_;

  // Body bytes received and not yet read, from body_at_ on.
  std::string body_;
  std::size_t body_at_ = 0;
  bool body_ended_ = false;
  bool aborted_ = false;
  bool continue_asked_ = false;
  // Wakes a read that waits for the body; its expiry is the read's time limit.
  boost::asio::steady_timer wake_;
  Clock::duration read_timeout_;

  // The answer's body, read where it lies: a text from answer_at_ on, a file segment that
  // advances as it is read, or a source.
  http::Body answer_;
  std::size_t answer_at_ = 0;
  std::optional<std::uint64_t> answer_left_;
};

}  // namespace quernix::server
