#include "server/connection_limits.hpp"

namespace quernix::server {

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
