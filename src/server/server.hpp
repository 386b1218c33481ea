#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/chain.hpp"
#include "server/connection.hpp"
#include "server/limits.hpp"
#include "server/worker.hpp"

namespace quernix::server {

// The HTTP server: one listening socket and `threads` workers, each running its own event
// loop on its own thread. Every worker accepts for itself on its own duplicate of the
// listening socket, so whichever worker is free takes the next connection; a connection then
// stays on its worker, which serves all of its connections concurrently.
class Server {
 public:
  Server(const http::Chain& chain, ServerSettings settings);
  ~Server();

  // Binds and listens on "host:port" (split at the last colon; IPv6 without brackets).
  // With a TLS context every connection speaks HTTPS.
  std::error_code listen(std::string_view address, std::shared_ptr<boost::asio::ssl::context> tls);

  // Serves until the process ends.
  void run();

 private:
  const http::Chain& chain_;
  ServerSettings settings_;
  // Threads for the workers' blocking file work; joined before the workers go.
  std::unique_ptr<util::BlockingPool> blocking_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // One per worker, on that worker's event loop; the first is the listening socket itself.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace quernix::server
