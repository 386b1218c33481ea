#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/connection.hpp"
#include "server/limits.hpp"
#include "server/transport.hpp"

namespace quernix::server {

// Serves a TLS connection whose client chose HTTP/2 by ALPN, the handshake done, until the
// session ends: nghttp2 frames, decodes and keeps the streams; each stream is one request
// through the chain, answered with the same status, fields and body as over HTTP/1.1.
boost::asio::awaitable<void> serve_h2(TlsTransport& transport, ConnectionLimits& limits,
                                      const ConnectionEnv& env,
                                      const boost::asio::ip::tcp::endpoint& local,
                                      const boost::asio::ip::address& peer);

}  // namespace quernix::server
