#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "http/request_services.hpp"
#include "server/pass_files.hpp"
#include "server/transfer_meter.hpp"
#include "util/blocking_pool.hpp"

namespace quernix::server {

using Clock = std::chrono::steady_clock;

// A connection's time limit for the operation in progress, watched by its worker.
class Deadline : public boost::intrusive::list_base_hook<
                     boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  explicit Deadline(std::function<void()> on_expiry) : on_expiry_(std::move(on_expiry)) {}
  // Expires `limit` from now.
  void arm(Clock::duration limit) {
    socket_ = -1;
    at_ = Clock::now() + limit;
  }
  // Expires once `limit` passes in which the send queue of `socket` does not change, that is
  // no byte leaves it. Where the queue cannot be read this is a plain limit.
  void arm_progress(Clock::duration limit, int socket);
  void disarm() { at_ = Clock::time_point::max(); }
  void check(Clock::time_point now);

  // What the connection waits for, and since when: a worker short of descriptors closes
  // connections that wait for a client first, those waiting longest before the others.
  enum class Waiting : unsigned char { none, next_request, head };
  // A new wait ends the transfer that came before it.
  void waiting(Waiting what, Clock::time_point since = Clock::now()) {
    waiting_ = what;
    waiting_since_ = since;
    transfer_ = Transfer::none;
  }
  Waiting waiting() const { return waiting_; }
  Clock::time_point waiting_since() const { return waiting_since_; }
  // Closes the connection at once, as an expiry does.
  void shed() {
    disarm();
    waiting_ = Waiting::none;
    transfer_ = Transfer::none;
    on_expiry_();
  }

  // The transfer in progress, metered from the socket's own counts while it lasts: an answer
  // by the bytes that leave the send queue, a body by the bytes that arrive. One that moves
  // less than TransferMeter's floor over its window is ended; a worker short of descriptors
  // may close the one that has gone longest without progress.
  enum class Transfer : unsigned char { none, answer, body };
  // Starts a transfer of `kind` on `socket` unless one of that kind is in progress.
  void transfer(Transfer kind, int socket) {
    if (transfer_ != kind) transfer(kind, socket, Clock::now());
  }
  void transfer(Transfer kind, int socket, Clock::time_point now) {
    if (transfer_ == kind) return;
    transfer_ = kind;
    transfer_socket_ = socket;
    transfer_since_ = now;
    transfer_sample_ = now;
    meter_.reset();
  }
  Transfer transfer() const { return transfer_; }
  // Whether a transfer waits on its client now and has moved no byte since `since` (where the
  // socket tells nothing, since the transfer began).
  bool stalled_since(Clock::time_point since) const {
    return transfer_ != Transfer::none && at_ != Clock::time_point::max() && progress_at() <= since;
  }
  Clock::time_point progress_at() const {
    return meter_.sampled() ? meter_.progress_at() : transfer_since_;
  }

 private:
  Clock::time_point at_ = Clock::time_point::max();
  std::function<void()> on_expiry_;
  // While progress is watched: the socket, its queue as last seen, and when to look again.
  int socket_ = -1;
  std::size_t queued_ = 0;
  Clock::duration limit_{};
  Clock::time_point next_sample_;
  Waiting waiting_ = Waiting::none;
  Clock::time_point waiting_since_{};
  Transfer transfer_ = Transfer::none;
  int transfer_socket_ = -1;
  Clock::time_point transfer_since_{};
  Clock::time_point transfer_sample_{};  // when to read the socket's counts next
  TransferMeter meter_;
};

// One worker thread's event loop. Connections live on exactly one worker, so nothing here
// needs a lock: everything is touched only by the thread that runs `context`.
class Worker final : public http::RequestServices {
 public:
  // Blocking file work of its requests goes to `pool`, a few jobs at a time.
  explicit Worker(util::BlockingPool& pool);
  boost::asio::io_context& context() { return context_; }

  // The connections this worker serves. Changed on its own thread only; the other workers'
  // acceptors read it to share a crowd of new connections out evenly.
  void connection_started() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void connection_ended() { connections_.fetch_sub(1, std::memory_order_relaxed); }
  std::size_t connections() const { return connections_.load(std::memory_order_relaxed); }

  // Starts the timer that enforces the deadlines of this worker's connections.
  void start_watch();
  void watch(Deadline& deadline) { deadlines_.push_back(deadline); }

  // Closes up to `count` of this worker's connections that wait for their client (an idle
  // keep-alive or an unfinished head) and have waited since `since` or longer, those waiting
  // longest first; then, for the rest of the count, transfers that wait on their client and
  // have made no progress since `stalled_since`, the longest without progress first. Gives
  // how many it closed.
  std::size_t shed(std::size_t count, Clock::time_point since = Clock::time_point::max(),
                   Clock::time_point stalled_since = Clock::time_point::min());

  // The current date as an HTTP date, formatted at most once a second.
  std::string_view http_date();

  // The files opened in the current pass of the event loop, forgotten when it ends.
  PassFiles& pass_files() { return pass_files_; }

  // What this worker lends the requests it answers: the files of the pass, the console line
  // buffer and clock, its lane onto the pool for file work that may block.
  util::Result<util::OpenFile, util::IoError> open_file(const std::string& path) override {
    return pass_files_.open(path);
  }
  std::string& line_buffer() override { return line_; }
  util::TimestampClock& clock() override { return clock_; }
  util::BlockingLane& blocking() override { return blocking_; }
  // Storage for the head of an answer, lent for as long as the answer is sent. An answer
  // usually leaves in one write, so a few of these serve all the worker's connections, and
  // none is held by a connection that waits for its next request.
  std::string lend_head_buffer();
  // Takes back storage lent before (or any other); keeps it unless it grew large or enough
  // are kept already.
  void return_head_buffer(std::string buffer);

  // Where closing connections read what they discard. The reads of all of them may share it:
  // each is done on this thread as its socket becomes readable, and no one looks at the bytes.
  std::span<char> discard_buffer() { return discard_; }

 private:
  void tick();

  boost::asio::io_context context_;
  boost::asio::steady_timer ticker_;
  boost::intrusive::list<Deadline, boost::intrusive::constant_time_size<false>> deadlines_;
  std::time_t date_second_ = -1;
  std::string date_;
  PassFiles pass_files_;
  std::string line_;
  util::TimestampClock clock_;
  util::BlockingLane blocking_;
  std::vector<std::string> head_buffers_;
  std::atomic<std::size_t> connections_{0};
  std::array<char, 16 * 1024> discard_;
};

}  // namespace quernix::server
