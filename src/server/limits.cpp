#include "server/limits.hpp"

#include <optional>

#include "platform/socket_counts.hpp"

namespace quernix::server {

namespace {
// How often a watched send queue, and the counts of a socket in a transfer, are looked at.
constexpr auto kSample = std::chrono::seconds(1);
// How long a wait for the client lasts before the connection is told it is idle: longer than
// a client takes to send its next request at once, short against a keep-alive's wait.
constexpr auto kIdleAfter = std::chrono::milliseconds(250);
}  // namespace

void Deadline::arm_progress(Clock::duration limit, int socket) {
  std::optional<std::size_t> queued = platform::unsent_bytes(socket);
  if (!queued) return arm(limit);
  auto now = Clock::now();
  socket_ = socket;
  queued_ = *queued;
  limit_ = limit;
  at_ = now + limit;
  next_sample_ = now + kSample;
}

void Deadline::check(Clock::time_point now) {
  if (on_idle_ && !idle_told_ && waiting_ != Waiting::none && now - waiting_since_ >= kIdleAfter) {
    idle_told_ = true;
    on_idle_();
  }
  if (transfer_ != Transfer::none && now >= transfer_sample_) {
    transfer_sample_ = now + kSample;
    if (std::optional<platform::TcpTotals> totals = platform::tcp_totals(transfer_socket_)) {
      meter_.sample(now, transfer_ == Transfer::answer ? totals->acknowledged : totals->received);
    }
  }
  if (at_ == Clock::time_point::max()) return;
  // Judged only while the transfer waits on its client: not while the server itself works.
  if (transfer_ != Transfer::none && meter_.below_floor()) {
    disarm();
    transfer_ = Transfer::none;
    on_expiry_();
    return;
  }
  if (socket_ >= 0 && (now >= next_sample_ || at_ <= now)) {
    next_sample_ = now + kSample;
    std::optional<std::size_t> queued = platform::unsent_bytes(socket_);
    // Any change means the peer took bytes: a larger queue follows a write, which follows room.
    if (queued && *queued != queued_) {
      queued_ = *queued;
      at_ = now + limit_;
    }
  }
  if (at_ <= now) {
    disarm();
    on_expiry_();
  }
}

void ConnectionLimits::expire() {
  boost::system::error_code ignored;  // a socket that fails here is failing already
  if (deadline_.waiting() == Deadline::Waiting::next_request) {
    // A kept connection idle for too long is ended in order, as after an answer that
    // closes it: over TLS that means close_notify. (A connection closed to make room has
    // its marker cleared first, so it is closed at once below.)
    idle_ended_ = true;
    socket_.cancel(ignored);
    return;
  }
  expired_ = true;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.cancel(ignored);
}

}  // namespace quernix::server
