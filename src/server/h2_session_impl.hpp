#pragma once

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "server/connection.hpp"
#include "server/frame_budget.hpp"
#include "server/h2_head.hpp"
#include "server/h2_stream.hpp"
#include "server/limits.hpp"
#include "server/nothrow.hpp"
#include "server/request_url.hpp"
#include "server/response_writer.hpp"
#include "server/url_source.hpp"

// The HTTP/2 session over any transport with the operations of transport.hpp: the TLS one
// in the server, a transport of bytes in memory in the fuzz target.
namespace quernix::server::h2 {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline constexpr std::uint32_t kMaxStreams = 100;
// The most a header block may decode to, and the CONTINUATION frames that may carry it: 64
// KiB in frames of 4 KiB, or far more than that in frames of the usual 16 KiB.
inline constexpr std::size_t kHeaderBlockLimit = 64 * 1024;
inline constexpr std::size_t kMaxContinuations = 16;
// Body bytes a client may send ahead of the handler: per stream, and for all streams of the
// connection together. They reopen only as the handler takes the bytes.
inline constexpr std::int32_t kStreamWindow = 256 * 1024;
inline constexpr std::int32_t kConnectionWindow = 1024 * 1024;
// Frames read from the TLS stream in pieces of one record; frames to write collect up to this.
inline constexpr std::size_t kReadPiece = 16 * 1024;
inline constexpr std::size_t kWritePiece = 64 * 1024;
// Control frames and empty DATA: a burst, then a steady rate a second.
inline constexpr double kFrameBurst = 1000;
inline constexpr double kFrameRate = 100;
inline constexpr std::size_t kOutboundAcks = 4 * static_cast<std::size_t>(kFrameBurst);
// How often the session's limits are looked at.
inline constexpr auto kWatch = std::chrono::seconds(1);

// Body bytes of stream `id` taken (or dropped): its window and the connection's reopen; only
// the connection's once the stream is gone.
inline void give_back(nghttp2_session* session, std::int32_t id, std::size_t n) {
  if (n == 0) return;
  if (nghttp2_session_consume(session, id, n) != 0) nghttp2_session_consume_connection(session, n);
}

template <class Transport>
class H2Session final : public H2StreamOwner {
 public:
  H2Session(Transport& transport, ConnectionLimits& limits, const ConnectionEnv& env,
            const tcp::endpoint& local, const asio::ip::address& peer)
      : transport_(transport),
        limits_(limits),
        env_(env),
        local_(local),
        peer_(peer),
        writer_(transport, limits),
        wake_servers_(transport.socket().get_executor(), Clock::time_point::max()),
        wake_writer_(transport.socket().get_executor()),
        all_done_(transport.socket().get_executor()),
        watch_([this] { check_limits(); }),
        budget_(kFrameBurst, kFrameRate, Clock::now()) {}
  ~H2Session() { nghttp2_session_del(session_); }
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Serves the session until it is over; false when the connection failed or was dropped,
  // true when it may be ended in order (its last frames have gone).
  asio::awaitable<bool> run();

  void consumed(std::int32_t id, std::size_t n) override {
    if (session_ == nullptr || ending_) return;
    give_back(session_, id, n);
    poke();
  }
  void send_continue(std::int32_t id) override {
    if (session_ == nullptr || ending_) return;
    static const nghttp2_nv kContinue{reinterpret_cast<std::uint8_t*>(const_cast<char*>(":status")),
                                      reinterpret_cast<std::uint8_t*>(const_cast<char*>("100")), 7,
                                      3, NGHTTP2_NV_FLAG_NONE};
    nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, id, nullptr, &kContinue, 1, nullptr);
    poke();
  }

 private:
  // nghttp2's calls into the session, `user` being the session.
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_size, const std::uint8_t* value, std::size_t value_size,
                       std::uint8_t flags, void* user);
  static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* head, void* user);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id,
                           const std::uint8_t* data, std::size_t size, void* user);
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int error, void* user);
  static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error, void* user);
  static ssize_t read_answer(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                             std::size_t size, std::uint32_t* flags, nghttp2_data_source* source,
                             void* user);
  static int send_answer(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* frame_head,
                         std::size_t length, nghttp2_data_source* source, void* user);

  // Makes the nghttp2 session and queues the server's SETTINGS; false when it could not.
  bool start();
  asio::awaitable<void> read_frames();
  asio::awaitable<void> write_frames();
  // Starts the handlers of the streams whose header blocks came whole in the last read.
  void start_ready();
  // Starts one more server of the queue.
  void start_server();
  // Starts one more server, unless the queue is empty, once this handler has returned; once
  // for all the streams a handler leaves queued.
  void look_after_queue();
  // A stream's handler is done, or will not run: the stream is let go if nghttp2 closed it.
  void finish(H2Stream& stream) {
    stream.handler_running = false;
    if (stream.closed) release(stream);
  }
  boost::asio::awaitable<void> serve_queue();
  // Answers the stream when its answer is made at once; otherwise gives the chain's coroutine,
  // whose response the caller then answers with.
  std::optional<asio::awaitable<http::Response>> serve(H2Stream& stream);
  // Submits the answer to a stream; nothing when the stream or the session is over.
  void answer(H2Stream& stream, http::Response& response);
  // Answers with a status alone, for a request that does not reach the chain.
  void refuse(H2Stream& stream, http::Status status) {
    http::Response response;
    response.status = status;
    answer(stream, response);
  }
  H2Stream* stream(std::int32_t id) {
    return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session_, id));
  }
  // Forgets a stream that nghttp2 closed and no handler uses.
  void release(H2Stream& stream);
  // The stream's answer has no more DATA to send (all of it went, or the stream closed).
  void sent(H2Stream& stream) {
    if (!stream.sending) return;
    stream.sending = false;
    --sending_;
  }
  void poke() {
    poked_ = true;
    wake_writer_.cancel();
  }
  void task_done() {
    if (--tasks_ == 0) all_done_.cancel();
  }
  // Ends the session with GOAWAY carrying `code`, once: NO_ERROR for an idle session or one
  // whose client is gone, ENHANCE_YOUR_CALM for a flood (the frame budget's or nghttp2's),
  // PROTOCOL_ERROR for a fatal error nghttp2 found. Streams still open are not served
  // further; the connection closes once the GOAWAY has gone.
  void go_away(std::uint32_t code);
  // Ends the connection at once.
  void drop();
  void became_idle(Clock::time_point now);
  // The limits of the session: its idle time, a header block's time, a window that never
  // opens.
  void check_limits();

  Transport& transport_;
  ConnectionLimits& limits_;
  ConnectionEnv env_;
  tcp::endpoint local_;
  asio::ip::address peer_;
  OriginMemo origin_memo_;
  ResponseWriter<Transport> writer_;
  // nghttp2's blocks come from the worker's reused ones.
  nghttp2_mem memory_{
      &env_.worker.small_blocks(),
      [](std::size_t size, void* pool) {
        return static_cast<util::SmallBlocks*>(pool)->allocate(size);
      },
      [](void* block, void* pool) { static_cast<util::SmallBlocks*>(pool)->release(block); },
      [](std::size_t count, std::size_t size, void* pool) {
        return static_cast<util::SmallBlocks*>(pool)->allocate_zeroed(count, size);
      },
      [](void* block, std::size_t size, void* pool) {
        return static_cast<util::SmallBlocks*>(pool)->reallocate(block, size);
      }};
  nghttp2_session* session_ = nullptr;
  // Every stream made, those in use and those free for the next request: a connection's
  // streams reuse their storage, as an HTTP/1.1 connection reuses its request's.
  std::vector<std::unique_ptr<H2Stream>> streams_;
  std::vector<H2Stream*> free_streams_;
  std::size_t open_streams_ = 0;
  std::vector<std::int32_t> ready_;
  // Streams whose request is whole, waiting for a server: a coroutine of the session that
  // answers them one after another. Most answers are made without a wait, so a few servers
  // answer a pass's streams without a coroutine started for each; a server whose stream
  // waits leaves the queue to another, started when none is free.
  std::deque<H2Stream*> queue_;
  std::size_t free_servers_ = 0;
  bool queue_looked_after_ = false;  // a look_after_queue is posted and has not run
  asio::steady_timer wake_servers_;
  std::unique_ptr<std::uint8_t[]> input_;
  H2Head head_;  // the storage of the answers' header blocks, whose texts nghttp2 copies
  std::string output_;
  asio::steady_timer wake_writer_;
  bool poked_ = false;
  // The writer and the handlers at work; the session ends once all are done.
  std::size_t tasks_ = 0;
  asio::steady_timer all_done_;
  bool ending_ = false;  // nothing more is read, no stream is answered any further
  bool failed_ = false;  // the connection failed or was dropped: nothing more is sent
  bool goaway_ = false;  // the session is being ended with GOAWAY

  Deadline watch_;
  FrameBudget budget_;
  std::optional<Clock::time_point> header_since_;  // a header block in progress since
  std::int32_t header_stream_ = 0;                 // and its stream
  Clock::time_point idle_since_ = Clock::now();    // no stream open since, if none is
  std::size_t sending_ = 0;                        // answers with DATA still to send
  Clock::time_point progress_at_;                  // when DATA last went out
  bool data_sent_ = false;                         // DATA went out since progress_at_ was set
  // When the bytes that nghttp2 is reading came: the time of the frames they hold.
  Clock::time_point received_at_;
};

template <class Transport>
bool H2Session<Transport>::start() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, on_begin_frame);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks, on_invalid_frame);
  nghttp2_session_callbacks_set_send_data_callback(callbacks, send_answer);
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    return false;
  }
  // Windows reopen as handlers take the body, not as frames arrive.
  nghttp2_option_set_no_auto_window_update(options, 1);
  nghttp2_option_set_max_continuations(options, kMaxContinuations);
  // Acknowledgements waiting for a client that does not read: the frame budget calms a flood
  // first, with a GOAWAY, well before nghttp2 would close the session without one.
  nghttp2_option_set_max_outbound_ack(options, kOutboundAcks);
  int made = nghttp2_session_server_new3(&session_, callbacks, this, options, &memory_);
  nghttp2_option_del(options);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) return false;

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderBlockLimit},
      // The streams are scheduled by the priorities of RFC 9218 (the "priority" field), not
      // by RFC 7540's dependency tree, which costs nghttp2 work on every stream.
      {NGHTTP2_SETTINGS_NO_RFC7540_PRIORITIES, 1},
  };
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0 ||
      nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) !=
          0) {
    return false;
  }
  input_.reset(new std::uint8_t[kReadPiece]);
  return true;
}

template <class Transport>
asio::awaitable<bool> H2Session<Transport>::run() {
  if (!start()) co_return false;
  Deadline& deadline = limits_.deadline();
  deadline.waiting(Deadline::Waiting::next_request);
  env_.worker.watch(watch_);
  watch_.arm(kWatch);

  ++tasks_;
  asio::co_spawn(transport_.socket().get_executor(), write_frames(),
                 [this](std::exception_ptr) { task_done(); });
  co_await read_frames();

  // Nothing more is read: open streams are not answered; what nghttp2 still has to say (a
  // GOAWAY) goes out, then the writer ends.
  ending_ = true;
  if (!failed_) go_away(NGHTTP2_NO_ERROR);
  for (auto& stream : streams_) stream->abort();
  wake_servers_.cancel();
  poke();
  while (tasks_ > 0) {
    all_done_.expires_at(Clock::time_point::max());
    co_await all_done_.async_wait(kNothrow);
  }
  watch_.disarm();
  co_return !failed_ && !limits_.expired();
}

template <class Transport>
asio::awaitable<void> H2Session<Transport>::read_frames() {
  while (!ending_) {
    auto [ec, n] = co_await transport_.read_some(asio::buffer(input_.get(), kReadPiece));
    if (ec || ending_) break;
    limits_.bytes_arrived();
    received_at_ = Clock::now();
    ssize_t used = nghttp2_session_mem_recv(session_, input_.get(), n);
    start_ready();
    poke();
    // A protocol error or a flood that nghttp2 caught: the session ends with GOAWAY (unless
    // nghttp2 has queued one already, which this leaves as it is).
    if (used < 0) {
      bool flood = used == NGHTTP2_ERR_FLOODED || used == NGHTTP2_ERR_TOO_MANY_CONTINUATIONS;
      go_away(flood ? NGHTTP2_ENHANCE_YOUR_CALM : NGHTTP2_PROTOCOL_ERROR);
      break;
    }
    if (nghttp2_session_want_read(session_) == 0) break;
  }
}

template <class Transport>
asio::awaitable<void> H2Session<Transport>::write_frames() {
  for (;;) {
    while (output_.size() < kWritePiece && !failed_) {
      const std::uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) {
        if (n < 0) failed_ = true;
        break;
      }
      output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (failed_) break;
    if (data_sent_) {
      data_sent_ = false;
      progress_at_ = Clock::now();
    }
    if (!output_.empty()) {
      bool sent = co_await writer_.write_all(asio::buffer(output_));
      output_.clear();
      if (!sent) {
        failed_ = true;
        break;
      }
      continue;
    }
    // Nothing to send: the session is over once nghttp2 expects nothing more either way, or
    // once reading has stopped and every handler is done.
    if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
      break;
    }
    if (ending_ && tasks_ == 1) break;
    if (!poked_) {
      wake_writer_.expires_at(Clock::time_point::max());
      co_await wake_writer_.async_wait(kNothrow);
    }
    poked_ = false;
  }
  // The reader may be waiting for bytes that will not matter any more.
  if (!ending_) {
    ending_ = true;
    boost::system::error_code ignored;
    transport_.socket().cancel(ignored);
  }
}

template <class Transport>
void H2Session<Transport>::start_ready() {
  for (std::int32_t id : ready_) {
    H2Stream* s = stream(id);
    if (s == nullptr || s->closed || ending_) continue;
    s->handler_running = true;
    queue_.push_back(s);
  }
  ready_.clear();
  if (queue_.empty()) return;
  if (free_servers_ > 0) {
    wake_servers_.cancel();
  } else {
    start_server();
  }
}

template <class Transport>
void H2Session<Transport>::start_server() {
  ++tasks_;
  asio::co_spawn(transport_.socket().get_executor(), serve_queue(), [this](std::exception_ptr) {
    task_done();
    poke();
  });
}

template <class Transport>
void H2Session<Transport>::look_after_queue() {
  if (queue_looked_after_) return;
  queue_looked_after_ = true;
  // Runs once the handler that posted it has returned: streams still queued then wait behind
  // a stream that waits, and another server takes them.
  asio::post(transport_.socket().get_executor(), [this] {
    queue_looked_after_ = false;
    if (!queue_.empty() && free_servers_ == 0 && !ending_) start_server();
  });
}

template <class Transport>
asio::awaitable<void> H2Session<Transport>::serve_queue() {
  while (!ending_) {
    if (queue_.empty()) {
      // Free servers wait together on the timer, which never expires: a cancel wakes them all.
      ++free_servers_;
      co_await wake_servers_.async_wait(kNothrow);
      --free_servers_;
      continue;
    }
    H2Stream* s = queue_.front();
    queue_.pop_front();
    if (!queue_.empty()) look_after_queue();
    try {
      if (!s->closed) {
        if (auto waits = serve(*s)) {
          http::Response response = co_await std::move(*waits);
          answer(*s, response);
        }
      }
    } catch (...) {
      // A stream that fails in an unforeseen way is not answered; the others go on.
    }
    finish(*s);
    poke();
  }
  // Streams left in the queue are not answered: the session is ending.
  for (H2Stream* s : queue_) finish(*s);
  queue_.clear();
}

template <class Transport>
std::optional<asio::awaitable<http::Response>> H2Session<Transport>::serve(H2Stream& stream) {
  http::Request& request = stream.request();
  if (stream.oversized()) {
    refuse(stream, http::Status::request_header_fields_too_large);
    return std::nullopt;
  }
  UrlSource source = stream.has_authority()
                         ? url_source(request.target(), request.headers(), stream.authority())
                         : url_source(request.target(), request.version(), request.headers());
  auto url =
      request_url(Transport::kScheme, source, local_, &origin_memo_, request.take_url_storage());
  if (!url) {
    refuse(stream, http::Status::bad_request);
    return std::nullopt;
  }
  request.set_url(std::move(*url));
  request.peer = peer_;
  request.body = &stream;
  http::Chain::Reply reply = env_.chain.run(request);
  if (auto* waits = std::get_if<asio::awaitable<http::Response>>(&reply)) return std::move(*waits);
  answer(stream, std::get<http::Response>(reply));
  return std::nullopt;
}

template <class Transport>
void H2Session<Transport>::answer(H2Stream& stream, http::Response& response) {
  if (stream.closed || ending_) return;
  stream.answered = true;
  // What the handler left of the body is not read now.
  give_back(session_, stream.id(), stream.drop_body());
  head_.make(response, stream.request().method() == http::Verb::head, env_.worker.http_date());
  auto fields = head_.fields();
  if (head_.has_body()) {
    stream.answer_with(std::move(response.body), response.content_length);
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_answer;
    if (nghttp2_submit_response(session_, stream.id(), fields.data(), fields.size(), &provider) ==
        0) {
      stream.sending = true;
      if (sending_++ == 0) progress_at_ = Clock::now();
    }
  } else {
    nghttp2_submit_response(session_, stream.id(), fields.data(), fields.size(), nullptr);
  }
  poke();
}

template <class Transport>
void H2Session<Transport>::release(H2Stream& stream) {
  stream.release();
  free_streams_.push_back(&stream);
  if (--open_streams_ == 0) became_idle(Clock::now());
}

template <class Transport>
void H2Session<Transport>::became_idle(Clock::time_point now) {
  idle_since_ = now;
  limits_.deadline().waiting(Deadline::Waiting::next_request, now);
}

template <class Transport>
void H2Session<Transport>::go_away(std::uint32_t code) {
  if (goaway_) return;
  goaway_ = true;
  nghttp2_session_terminate_session(session_, code);
  poke();
}

template <class Transport>
void H2Session<Transport>::drop() {
  failed_ = true;
  ending_ = true;
  boost::system::error_code ignored;
  transport_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  transport_.socket().cancel(ignored);
  poke();
}

template <class Transport>
void H2Session<Transport>::check_limits() {
  const ServerSettings& settings = limits_.settings();
  auto now = Clock::now();
  if (header_since_ && now - *header_since_ >= settings.head_timeout) {
    drop();
  } else if (sending_ > 0 && now - progress_at_ >= settings.write_timeout) {
    drop();
  } else if (open_streams_ == 0 && now - idle_since_ >= settings.keep_alive) {
    go_away(NGHTTP2_NO_ERROR);
  }
  if (!failed_) watch_.arm(kWatch);
}

template <class Transport>
int H2Session<Transport>::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame,
                                           void* user) {
  auto& self = *static_cast<H2Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  std::int32_t id = frame->hd.stream_id;
  self.header_since_ = self.received_at_;
  self.header_stream_ = id;
  if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  try {
    if (self.free_streams_.empty()) {
      self.streams_.push_back(std::make_unique<H2Stream>(self, self.env_.worker,
                                                         self.transport_.socket().get_executor(),
                                                         self.limits_.settings().read_timeout));
      self.free_streams_.push_back(self.streams_.back().get());
    }
  } catch (const std::bad_alloc&) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  H2Stream& taken = *self.free_streams_.back();
  self.free_streams_.pop_back();
  taken.open(id);
  if (self.open_streams_++ == 0) self.limits_.deadline().waiting(Deadline::Waiting::none);
  nghttp2_session_set_stream_user_data(self.session_, id, &taken);
  return 0;
}

template <class Transport>
int H2Session<Transport>::on_header(nghttp2_session*, const nghttp2_frame* frame,
                                    const std::uint8_t* name, std::size_t name_size,
                                    const std::uint8_t* value, std::size_t value_size, std::uint8_t,
                                    void* user) {
  auto& self = *static_cast<H2Session*>(user);
  // Trailer fields are not kept, as over HTTP/1.1.
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  H2Stream* s = self.stream(frame->hd.stream_id);
  if (s == nullptr) return 0;
  try {
    s->add_field(std::string_view(reinterpret_cast<const char*>(name), name_size),
                 std::string_view(reinterpret_cast<const char*>(value), value_size),
                 kHeaderBlockLimit);
  } catch (const std::bad_alloc&) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

template <class Transport>
int H2Session<Transport>::on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* head,
                                         void* user) {
  auto& self = *static_cast<H2Session*>(user);
  // PRIORITY frames are ignored without reaching on_frame_recv, since the streams are not
  // scheduled by them; they are counted here, as they come.
  if (head->type == NGHTTP2_PRIORITY && !self.budget_.take(self.received_at_)) {
    self.go_away(NGHTTP2_ENHANCE_YOUR_CALM);
  }
  return 0;
}

template <class Transport>
int H2Session<Transport>::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto& self = *static_cast<H2Session*>(user);
  bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  bool costly = false;
  switch (frame->hd.type) {
    case NGHTTP2_HEADERS:
      self.header_since_.reset();
      if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) self.ready_.push_back(frame->hd.stream_id);
      break;
    case NGHTTP2_DATA:
      costly = frame->hd.length == 0 && !ends_stream;
      break;
    case NGHTTP2_SETTINGS:
    case NGHTTP2_PING:
      costly = (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0;
      break;
    case NGHTTP2_RST_STREAM:
      costly = true;
      break;
    default:
      break;
  }
  if (costly && !self.budget_.take(self.received_at_)) self.go_away(NGHTTP2_ENHANCE_YOUR_CALM);
  if (ends_stream && (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)) {
    if (H2Stream* s = self.stream(frame->hd.stream_id)) s->body_ended();
  }
  return 0;
}

template <class Transport>
int H2Session<Transport>::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id,
                                        const std::uint8_t* data, std::size_t size, void* user) {
  auto& self = *static_cast<H2Session*>(user);
  H2Stream* s = self.stream(id);
  // Bytes no handler will read are taken at once, so that the connection's window reopens.
  if (s == nullptr || s->aborted() || s->answered) {
    give_back(session, id, size);
    return 0;
  }
  try {
    s->body_arrived(std::span<const std::uint8_t>(data, size));
  } catch (const std::bad_alloc&) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

template <class Transport>
int H2Session<Transport>::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame,
                                        void* user) {
  auto& self = *static_cast<H2Session*>(user);
  if (frame->hd.type == NGHTTP2_DATA) self.data_sent_ = true;
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
  std::int32_t id = frame->hd.stream_id;
  H2Stream* s = self.stream(id);
  if (s == nullptr) return 0;
  self.sent(*s);
  // The answer is complete while the client still sends a body that nobody reads: the
  // stream is reset (NO_ERROR), which tells the client to stop.
  if (nghttp2_session_get_stream_remote_close(session, id) == 0) {
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
  }
  return 0;
}

template <class Transport>
int H2Session<Transport>::on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int,
                                           void* user) {
  auto& self = *static_cast<H2Session*>(user);
  // A refused header block is over as well.
  if (frame->hd.type == NGHTTP2_HEADERS) self.header_since_.reset();
  return 0;
}

template <class Transport>
int H2Session<Transport>::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t,
                                          void* user) {
  auto& self = *static_cast<H2Session*>(user);
  H2Stream* s = self.stream(id);
  if (s == nullptr) return 0;
  s->closed = true;
  s->abort();
  if (id == self.header_stream_) self.header_since_.reset();
  nghttp2_session_consume_connection(self.session_, s->drop_body());
  self.sent(*s);
  if (!s->handler_running) self.release(*s);
  return 0;
}

template <class Transport>
ssize_t H2Session<Transport>::read_answer(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                          std::size_t size, std::uint32_t* flags,
                                          nghttp2_data_source* source, void*) {
  auto& s = *static_cast<H2Stream*>(source->ptr);
  // A body of known length is read when its frame is written, straight behind the frame's
  // head in the output (send_answer), rather than into nghttp2's buffer and copied from there.
  if (std::optional<std::uint64_t> left = s.answer_left(); left && *left > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, *left));
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (n == *left) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  std::size_t filled = 0;
  bool end = false;
  if (!s.read_answer(std::span<char>(reinterpret_cast<char*>(buffer), size), filled, end)) {
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the stream is reset
  }
  if (end) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(filled);
}

template <class Transport>
int H2Session<Transport>::send_answer(nghttp2_session*, nghttp2_frame* frame,
                                      const std::uint8_t* frame_head, std::size_t length,
                                      nghttp2_data_source* source, void* user) {
  auto& self = *static_cast<H2Session*>(user);
  auto& s = *static_cast<H2Stream*>(source->ptr);
  std::string& out = self.output_;
  std::size_t at = out.size();
  // The frame: its head, the pad length and the padding when there is padding (none is asked
  // for), and the body's bytes between them. The padding's zeros come with the resize.
  std::size_t pad = frame->data.padlen;
  try {
    out.resize(at + 9 + length + pad);
  } catch (const std::bad_alloc&) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  char* head = out.data() + at;
  std::memcpy(head, frame_head, 9);
  if (pad > 0) head[9] = static_cast<char>(pad - 1);
  std::size_t filled = 0;
  bool end = false;
  if (!s.read_answer(std::span<char>(head + 9 + (pad > 0 ? 1 : 0), length), filled, end) ||
      filled != length) {
    out.resize(at);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // the stream is reset
  }
  return 0;
}

// Serves one HTTP/2 connection over `transport` until its session ends; false when the
// connection failed or was dropped, true when it may be ended in order.
template <class Transport>
asio::awaitable<bool> serve_session(Transport& transport, ConnectionLimits& limits,
                                    const ConnectionEnv& env, const tcp::endpoint& local,
                                    const asio::ip::address& peer) {
  H2Session<Transport> session(transport, limits, env, local, peer);
  co_return co_await session.run();
}

}  // namespace quernix::server::h2
