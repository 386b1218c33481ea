#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "http/chain.hpp"
#include "server/limits.hpp"
#include "server/worker.hpp"

namespace quernix::server {

// What every connection of a worker shares; all of it outlives the connections.
struct ConnectionEnv {
  Worker& worker;
  const http::Chain& chain;
  const ServerSettings& settings;
};

// Serves the requests of one accepted connection until it closes.
boost::asio::awaitable<void> serve_plain(boost::asio::ip::tcp::socket socket, ConnectionEnv env);
boost::asio::awaitable<void> serve_tls(boost::asio::ip::tcp::socket socket,
                                       boost::asio::ssl::context& tls, ConnectionEnv env);

}  // namespace quernix::server
