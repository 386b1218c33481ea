#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>

#include "http/chain.hpp"
#include "server/worker.hpp"

namespace quernix::server {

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
