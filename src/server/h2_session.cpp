/*
 * Instantiates the session template for the TLS transport here, which keeps the template's header
 * out of h2_session.hpp.
 */
#include "server/h2_session.hpp"

#include "server/h2_session_impl.hpp"

namespace quernix::server {

boost::asio::awaitable<void> serve_h2(TlsTransport& transport, ConnectionLimits& limits,
                                      const ConnectionEnv& env,
                                      const boost::asio::ip::tcp::endpoint& local,
                                      const boost::asio::ip::address& peer) {
  // The session's coroutine takes these by reference and starts only when awaited, so they must
  // live until then.
  return h2::serve_session(transport, limits, env, local, peer);
}

}  // namespace quernix::server
