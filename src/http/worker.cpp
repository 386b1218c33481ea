#include "http/worker.hpp"

#include "util/http_date.hpp"

namespace quernix::http {

namespace {
// How often deadlines are checked; a limit is enforced within this much of its time.
constexpr auto kTick = std::chrono::milliseconds(200);
}  // namespace

Worker::Worker() : context_(1), ticker_(context_) {}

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

std::string_view Worker::http_date() {
  std::time_t now = std::time(nullptr);
  if (now != date_second_) {
    date_second_ = now;
    date_ = util::format_http_date(now);
  }
  return date_;
}

}  // namespace quernix::http
