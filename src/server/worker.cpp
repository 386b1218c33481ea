#include "server/worker.hpp"

#include <boost/asio/post.hpp>
#include <ctime>

#include "web/http_date.hpp"

namespace quernix::server {

namespace {
// How often deadlines are checked; a limit is enforced within this much of its time.
constexpr auto kTick = std::chrono::milliseconds(200);
// Head buffers kept for lending, and the sizes kept: from what an ordinary head takes to
// one with a small file behind it.
constexpr std::size_t kKeptHeadBuffers = 16;
constexpr std::size_t kSmallestHeadBuffer = 256;
constexpr std::size_t kLargestHeadBuffer = 64 * 1024;
// Blocking jobs one worker may have queued or running on the pool at a time.
constexpr std::size_t kBlockingJobs = 8;
// Pieces of long file work (large listings) one worker may do itself, in slices, at a time;
// more go to the pool.
constexpr std::size_t kLocalJobs = 3;
}  // namespace

// The end of a pass is posted when its first file is opened or its first console line
// comes: it runs after the handlers that were already queued, and before those of the events
// the loop gathers next.
// Only this worker's thread starts and completes operations on its sockets, timers and
// descriptors; other threads only post to it. So the reactor needs no lock per operation,
// while posting keeps its lock.
Worker::Worker(util::BlockingPool& pool)
    : context_(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO),
      ticker_(context_),
      pass_files_([this] { end_pass_later(); }),
      console_([this] { end_pass_later(); }),
      blocking_(pool, kBlockingJobs, kLocalJobs) {}

void Worker::end_pass_later() {
  if (end_pass_due_) return;
  end_pass_due_ = true;
  boost::asio::post(context_, [this] {
    end_pass_due_ = false;
    pass_files_.end_pass();
    console_.flush();
  });
}

void Worker::start_watch() {
  ticker_.expires_after(kTick);
  ticker_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) tick();
  });
}

void Worker::tick() {
  auto now = Clock::now();
  // An expiry may close a connection, which unlinks its deadline: step before calling.
  for (auto it = deadlines_.begin(); it != deadlines_.end();) {
    Deadline& d = *it++;
    d.check(now);
  }
  start_watch();
}

std::string Worker::lend_head_buffer() {
  if (head_buffers_.empty()) return {};
  std::string buffer = std::move(head_buffers_.back());
  head_buffers_.pop_back();
  return buffer;
}

void Worker::return_head_buffer(std::string buffer) {
  if (buffer.capacity() < kSmallestHeadBuffer || buffer.capacity() > kLargestHeadBuffer ||
      head_buffers_.size() >= kKeptHeadBuffers) {
    return;
  }
  // Its bytes stay: the next head is written over them, so only its growth needs filling.
  head_buffers_.push_back(std::move(buffer));
}

std::string_view Worker::http_date() {
  return current_date_.text(std::time(nullptr));
}

}  // namespace quernix::server
