#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "server/connection.hpp"
#include "server/worker.hpp"

namespace quernix::server {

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
