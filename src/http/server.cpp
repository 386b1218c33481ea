#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace quernix::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool out_of_resources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

// A connection that fails in an unforeseen way is closed; the server goes on.
void drop_failure(const std::exception_ptr&) {}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor,
                                  std::vector<std::unique_ptr<Worker>>& workers, const Chain& chain,
                                  const ServerSettings& settings,
                                  std::shared_ptr<asio::ssl::context> tls) {
  constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
  std::size_t next = 0;
  asio::steady_timer backoff(acceptor.get_executor());
  for (;;) {
    Worker& worker = *workers[next];
    auto [ec, socket] = co_await acceptor.async_accept(worker.context(), nothrow);
    if (ec) {
      // Without descriptors to spare, wait for connections to close instead of spinning.
      if (out_of_resources(ec)) {
        backoff.expires_after(std::chrono::milliseconds(50));
        co_await backoff.async_wait(nothrow);
      }
      continue;
    }
    next = (next + 1) % workers.size();
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    ConnectionEnv env{worker, chain, settings};
    if (tls) {
      asio::co_spawn(worker.context(), serve_tls(std::move(socket), *tls, env), drop_failure);
    } else {
      asio::co_spawn(worker.context(), serve_plain(std::move(socket), env), drop_failure);
    }
  }
}

}  // namespace

Server::Server(const Chain& chain, ServerSettings settings) : chain_(chain), settings_(settings) {
  for (unsigned i = 0; i < std::max(1u, settings_.threads); ++i) {
    workers_.push_back(std::make_unique<Worker>());
  }
}

Server::~Server() = default;

std::error_code Server::listen(std::string_view address, std::shared_ptr<asio::ssl::context> tls) {
  tls_ = std::move(tls);
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::make_error_code(std::errc::invalid_argument);
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));

  boost::system::error_code ec;
  tcp::resolver resolver(workers_.front()->context());
  auto endpoints = resolver.resolve(
      host, port,
      tcp::resolver::passive | tcp::resolver::numeric_host | tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  auto acceptor = std::make_unique<tcp::acceptor>(workers_.front()->context());
  acceptor->open(endpoint.protocol(), ec);
  if (ec) return ec;
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor->bind(endpoint, ec);
  if (ec) return ec;
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  acceptor_ = std::move(acceptor);
  return {};
}

void Server::run() {
  asio::co_spawn(workers_.front()->context(),
                 accept_loop(*acceptor_, workers_, chain_, settings_, tls_), drop_failure);
  std::vector<std::thread> threads;
  for (auto& worker : workers_) {
    worker->start_watch();
    threads.emplace_back([&context = worker->context()] {
      auto guard = asio::make_work_guard(context);
      for (;;) {
        try {
          context.run();
          return;
        } catch (...) {
          // A handler that threw loses only its own work; the loop keeps serving.
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace quernix::http
