#include "http/acceptor.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tuple>

namespace quernix::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
// Connections taken from the listen queue in one pass of the event loop.
constexpr std::size_t kAcceptBurst = 64;
// Connections closed at a time when descriptors run short.
constexpr std::size_t kShedBatch = 16;
// With only the reserve left, connections that have waited this long are closed; while none
// has, accepting pauses.
constexpr auto kLongWait = std::chrono::seconds(1);
// With none free, a connection accepted a moment ago is still spared: its head is most likely
// waiting to be read in this same pass of the event loop.
constexpr auto kBriefWait = std::chrono::milliseconds(250);
// Waits between accepts that fail for lack of resources when nothing here can be closed.
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kLongestBackoff = std::chrono::milliseconds(200);

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

// Whether a worker holds more connections than the least busy one by more than an eighth
// (at least one): a burst of accepts stops there, so that a handful of new connections spreads
// over the workers woken with them, while a crowd of thousands is still taken in large bites.
bool has_its_share(const AcceptEnv& env) {
  std::size_t least = env.worker.connections();
  for (const auto& other : env.workers) least = std::min(least, other->connections());
  return env.worker.connections() > least + std::max<std::size_t>(1, least / 8);
}

// Closes up to a batch of connections that have waited for their client since `since` or
// longer, here first, then asks the other workers for the rest. Gives how many were closed
// here.
std::size_t make_room(AcceptEnv& env, Clock::time_point since) {
  std::size_t closed = env.worker.shed(kShedBatch, since);
  if (closed < kShedBatch) {
    std::size_t rest = kShedBatch - closed;
    for (const auto& other : env.workers) {
      if (other.get() == &env.worker) continue;
      asio::post(other->context(),
                 [worker = other.get(), rest, since] { worker->shed(rest, since); });
    }
  }
  return closed;
}

void serve(tcp::socket socket, AcceptEnv& env) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  ConnectionEnv connection{env.worker, env.chain, env.settings};
  auto& context = env.worker.context();
  env.worker.connection_started();
  // A connection that fails in an unforeseen way is closed; the server goes on.
  auto ended = [&worker = env.worker](const std::exception_ptr&) { worker.connection_ended(); };
  if (env.tls) {
    asio::co_spawn(context, serve_tls(std::move(socket), *env.tls, connection), ended);
  } else {
    asio::co_spawn(context, serve_plain(std::move(socket), connection), ended);
  }
}

}  // namespace

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, AcceptEnv env) {
  asio::steady_timer timer(acceptor.get_executor());
  // The accepts after the first of a burst return at once when the queue is empty.
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) co_return;
  auto backoff = kFirstBackoff;
  for (;;) {
    tcp::socket socket(acceptor.get_executor());
    std::tie(ec, socket) = co_await acceptor.async_accept(nothrow);
    // A pass of the event loop takes what waits in the listen queue, up to a burst: one
    // connection a pass falls behind a crowd connecting at once, and the kernel drops what
    // overflows the queue, which its clients see as a second's wait for a retransmission.
    bool paused = false;
    for (std::size_t taken = 1; !ec; ++taken) {
      bool low = env.reserve.running_low(socket.native_handle());
      serve(std::move(socket), env);
      if (low && make_room(env, Clock::now() - kLongWait) == 0) {
        // The reserve is for the work of the connections already here (files to open):
        // take no more until some have finished or waited long enough to be closed.
        paused = true;
        break;
      }
      backoff = kFirstBackoff;
      if (taken == kAcceptBurst || has_its_share(env)) break;
      socket = acceptor.accept(ec);
    }
    if (paused) {
      // Waits below, as when nothing can be closed.
    } else if (!ec) {
      // A burst ended with connections still waiting, perhaps: the other workers woken with
      // them take the next ones while this one answers what it took.
      co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
      continue;
    } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
      continue;
    } else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      co_return;
    } else if (out_of_descriptors(ec) && make_room(env, Clock::now() - kBriefWait) > 0) {
      // The closed connections release their descriptors once their completions have run.
      co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
      continue;
    } else if (ec == asio::error::connection_aborted || ec.value() == EPROTO) {
      // A connection that went away before it was taken costs nothing to skip.
      continue;
    }
    // Nothing here to close, or an unforeseen failure: give the other workers and closing
    // connections time instead of trying again at once.
    timer.expires_after(backoff);
    co_await timer.async_wait(nothrow);
    backoff = std::min(backoff * 2, kLongestBackoff);
  }
}

}  // namespace quernix::http
