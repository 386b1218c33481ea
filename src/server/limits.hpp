#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/intrusive/list_hook.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

#include "server/transfer_meter.hpp"

namespace quernix::server {

// The time limits of the server's connections: the limits a server is started with, the clock
// they are measured by, each connection's limit of the moment (its Deadline, which its worker
// watches), and the connection's view of that limit for its reader, writer and itself.

using Clock = std::chrono::steady_clock;

struct ServerSettings {
  unsigned threads = 1;  // workers, one event loop each; start-up gives the --threads value
  Clock::duration keep_alive = std::chrono::seconds(5);     // waiting for the next request
  Clock::duration read_timeout = std::chrono::seconds(30);  // a read without progress
  Clock::duration head_timeout = std::chrono::seconds(30);  // a whole head from its first byte
  // A write in which no byte leaves the socket's send queue.
  Clock::duration write_timeout = std::chrono::seconds(30);
  // Each read of what a closing connection still receives after its last answer.
  Clock::duration linger_timeout = std::chrono::seconds(1);
};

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
    idle_told_ = false;
  }
  // Called once in each wait for the client that lasts a moment (kIdleAfter): the connection
  // then gives back what only a request in progress needs, where a request that follows at
  // once would take it again.
  void on_idle(std::function<void()> idle) { on_idle_ = std::move(idle); }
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
  std::function<void()> on_idle_;
  bool idle_told_ = false;
  Transfer transfer_ = Transfer::none;
  int transfer_socket_ = -1;
  Clock::time_point transfer_since_{};
  Clock::time_point transfer_sample_{};  // when to read the socket's counts next
  TransferMeter meter_;
};

// The time limit of a connection's operation in progress, watched by its worker, and what
// an expiry did to the connection. Shared by its request reader, its response writer and the
// connection itself, which all live as long as the connection.
class ConnectionLimits {
 public:
  ConnectionLimits(const ServerSettings& settings, boost::asio::ip::tcp::socket& socket)
      : settings_(settings), socket_(socket), deadline_([this] { expire(); }) {}
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  const ServerSettings& settings() const { return settings_; }
  Deadline& deadline() { return deadline_; }

  // A read, or a handshake, that must complete within `limit`.
  void reading(Clock::duration limit) { deadline_.arm(limit); }
  // A read of a request body: as a read, and part of the body's transfer.
  void reading_body(Clock::duration limit) {
    deadline_.arm(limit);
    deadline_.transfer(Deadline::Transfer::body, socket_.native_handle());
  }
  // A wait for room to write fails when no byte has left the send queue for the limit, not
  // when the socket stays unwritable: the kernel reports room only after a large part of the
  // buffer has drained, which a slow but steady reader may take long to reach. Waits of one
  // answer are one transfer; one that never waits is never metered.
  void writing() {
    deadline_.arm_progress(settings_.write_timeout, socket_.native_handle());
    deadline_.transfer(Deadline::Transfer::answer, socket_.native_handle());
  }
  void done() { deadline_.disarm(); }

  // Ends the operation in progress, as when its limit runs out: a kept connection idle for
  // too long is to be ended in order (idle_ended), any other is closed at once (expired).
  void expire();
  bool expired() const { return expired_; }
  bool idle_ended() const { return idle_ended_; }
  // Bytes that came before the end of an idle wait took effect: the connection goes on.
  void bytes_arrived() { idle_ended_ = false; }

 private:
  const ServerSettings& settings_;
  boost::asio::ip::tcp::socket& socket_;
  Deadline deadline_;
  bool expired_ = false;
  bool idle_ended_ = false;
};

}  // namespace quernix::server
