#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "http/request_services.hpp"
#include "server/limits.hpp"
#include "server/pass_files.hpp"
#include "util/blocking_pool.hpp"
#include "util/small_blocks.hpp"
#include "web/http_date.hpp"

namespace quernix::server {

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
  // buffer, clock and lines of the pass, its lane onto the pool for file work that may block.
  util::Result<util::OpenFile, util::IoError> open_file(const std::string& path) override {
    return pass_files_.open(path);
  }
  std::string& line_buffer() override { return line_; }
  util::TimestampClock& clock() override { return clock_; }
  util::ConsoleBatch& console() override { return console_; }
  util::BlockingLane& blocking() override { return blocking_; }
  std::string_view http_date_of(std::int64_t seconds) override {
    return modified_dates_.text(seconds);
  }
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

  // Small blocks for the libraries this thread's connections use, reused from one request
  // to the next.
  util::SmallBlocks& small_blocks() { return small_blocks_; }

 private:
  void tick();
  // Arranges, once per pass, for the pass's files to be let go and its console lines written
  // when it ends.
  void end_pass_later();

  // Ahead of the context, so that the connections the context ends still have it.
  util::SmallBlocks small_blocks_;
  boost::asio::io_context context_;
  boost::asio::steady_timer ticker_;
  boost::intrusive::list<Deadline, boost::intrusive::constant_time_size<false>> deadlines_;
  web::HttpDateMemo current_date_;
  web::HttpDateMemo modified_dates_;
  PassFiles pass_files_;
  std::string line_;
  util::TimestampClock clock_;
  util::ConsoleBatch console_;
  bool end_pass_due_ = false;
  util::BlockingLane blocking_;
  std::vector<std::string> head_buffers_;
  std::atomic<std::size_t> connections_{0};
  std::array<char, 16 * 1024> discard_;
};

}  // namespace quernix::server
