#include "server/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <string>
#include <thread>

#include "platform/thread_name.hpp"
#include "server/acceptor.hpp"
#include "server/descriptor_reserve.hpp"
#include "server/memory_return.hpp"

namespace quernix::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Descriptors kept free for new connections: below this many, waiting connections are closed.
constexpr std::size_t kDescriptorReserve = 64;
// Threads for blocking file work (flushes, large directories), whatever `--threads` says: they
// wait on the disk, not on the processor.
constexpr std::size_t kBlockingThreads = 2;

namespace {

// A duplicate of the listening socket for one worker's event loop. Each worker waits on its
// own, and the kernel wakes one of the waiting workers for a new connection.
std::error_code duplicate_listener(tcp::acceptor& listener, Worker& worker,
                                   std::unique_ptr<tcp::acceptor>& out) {
  int fd = ::fcntl(listener.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {errno, std::system_category()};
  auto acceptor = std::make_unique<tcp::acceptor>(worker.context());
  boost::system::error_code ec;
  // The duplicate takes the listener's protocol (IPv4 or IPv6) from its address.
  tcp::endpoint local = listener.local_endpoint(ec);
  if (!ec) acceptor->assign(local.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  out = std::move(acceptor);
  return {};
}

// A failure that escapes the accept loop ends only that worker's accepting.
void drop_failure(const std::exception_ptr&) {}

}  // namespace

Server::Server(const http::Chain& chain, ServerSettings settings)
    : chain_(chain),
      settings_(settings),
      blocking_(std::make_unique<util::BlockingPool>(kBlockingThreads)) {
  for (unsigned i = 0; i < std::max(1u, settings_.threads); ++i) {
    workers_.push_back(std::make_unique<Worker>(*blocking_));
  }
}

// The jobs still on the pool end first: each hands its result to a worker's loop, which is
// then destroyed with what it holds.
Server::~Server() {
  blocking_.reset();
}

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
  // Lets a restarted server bind while connections of the last one are in TIME_WAIT; where
  // the option is refused, bind tells whether the address is free.
  boost::system::error_code no_reuse;
  acceptor->set_option(tcp::acceptor::reuse_address(true), no_reuse);
  acceptor->bind(endpoint, ec);
  if (ec) return ec;
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  acceptors_.clear();
  acceptors_.push_back(std::move(acceptor));
  for (std::size_t i = 1; i < workers_.size(); ++i) {
    if (auto error =
            duplicate_listener(*acceptors_.front(), *workers_[i], acceptors_.emplace_back())) {
      acceptors_.clear();
      return error;
    }
  }
  return {};
}

void Server::run() {
  DescriptorReserve reserve(kDescriptorReserve);
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    Worker& worker = *workers_[i];
    AcceptEnv env{worker, workers_, chain_, settings_, tls_.get(), reserve};
    asio::co_spawn(worker.context(), accept_loop(*acceptors_[i], env), drop_failure);
  }
  asio::co_spawn(workers_.front()->context(), return_memory_after_crowds(workers_), drop_failure);
  std::vector<std::thread> threads;
  for (auto& worker : workers_) {
    worker->start_watch();
    threads.emplace_back([&context = worker->context(), index = threads.size()] {
      // Named so that tools outside the process (top -H, perf) tell each worker apart.
      std::string name = "worker " + std::to_string(index);
      platform::name_this_thread(name.c_str());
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

}  // namespace quernix::server
