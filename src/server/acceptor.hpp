#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <span>

#include "http/chain.hpp"
#include "server/connection.hpp"
#include "server/descriptor_reserve.hpp"
#include "server/limits.hpp"
#include "server/worker.hpp"

namespace quernix::server {

// What one worker's accept loop works with; all of it outlives the loop.
struct AcceptEnv {
  Worker& worker;
  // Every worker of the server, this one included: those asked to make room when this one
  // has no connection left to close.
  std::span<const std::unique_ptr<Worker>> workers;
  const http::Chain& chain;
  const ServerSettings& settings;
  boost::asio::ssl::context* tls;  // null for plain HTTP
  const DescriptorReserve& reserve;
};

// Accepts connections on `acceptor` (this worker's own duplicate of the listening socket,
// on the worker's event loop) and serves each on this worker. A worker busy with a request
// is not waiting on its acceptor, so the kernel hands new connections to the others.
// When descriptors run short the worker closes connections that wait for their client.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, AcceptEnv env);

}  // namespace quernix::server
