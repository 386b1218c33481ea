#include "server/acceptor.hpp"

#include <poll.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <tuple>

#include "server/nothrow.hpp"

namespace quernix::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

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
// Beyond those, a transfer that has moved nothing for this long may be closed: a reader or a
// sender that stops for less keeps its connection however short descriptors are.
constexpr auto kStalled = std::chrono::seconds(10);
// What a connection is counted to need: its socket and the file it answers with.
constexpr std::size_t kDescriptorsPerConnection = 2;
// How long a worker that holds more than its share of connections leaves new ones to the
// others: longer than a sleeping worker takes to wake.
constexpr auto kShareWait = std::chrono::milliseconds(1);
// Waits between accepts that fail for lack of resources when nothing here can be closed.
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kLongestBackoff = std::chrono::milliseconds(200);

// Whether a connection waits in the listen queue: the listening socket is readable. (The
// loop's own wait completes only on a connection that arrives after it began.)
bool client_waits(int listener) {
  pollfd entry{listener, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

// Whether a worker holds more connections than the least busy one by more than an eighth of
// the least: a burst of accepts stops there, so that a handful of new connections spreads one
// by one over the workers woken with them, while a crowd of thousands is still taken in large
// bites.
bool has_its_share(const AcceptEnv& env) {
  std::size_t least = env.worker.connections();
  for (const auto& other : env.workers) least = std::min(least, other->connections());
  return env.worker.connections() > least + least / 8;
}

// Closes up to a batch of connections that have waited `waited` or longer for their client,
// then transfers stalled for long, here first, then asks the other workers for the rest.
// Gives how many were closed here.
std::size_t make_room(AcceptEnv& env, Clock::duration waited) {
  auto now = Clock::now();
  auto since = now - waited;
  auto stalled = now - kStalled;
  std::size_t closed = env.worker.shed(kShedBatch, since, stalled);
  if (closed < kShedBatch) {
    std::size_t rest = kShedBatch - closed;
    for (const auto& other : env.workers) {
      if (other.get() == &env.worker) continue;
      asio::post(other->context(), [worker = other.get(), rest, since, stalled] {
        worker->shed(rest, since, stalled);
      });
    }
  }
  return closed;
}

// How many connections this worker may accept before it counts the free descriptors again:
// its share of those left before the reserve, which is kept for the work of the connections
// already here (the files of their answers). With descriptors to spare it counts seldom.
std::size_t accept_room(const AcceptEnv& env, int listener) {
  std::size_t free = env.reserve.free_before_reserve(listener);
  if (free < kDescriptorsPerConnection) return 0;
  std::size_t workers = std::max<std::size_t>(1, env.workers.size());
  return std::max<std::size_t>(1, free / kDescriptorsPerConnection / workers);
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
  // Every accept returns at once when the queue is empty; the loop then waits for the next
  // connection to make the listening socket readable.
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  if (ec) co_return;
  auto backoff = kFirstBackoff;
  std::size_t room = 0;  // connections to accept before the free descriptors are counted again
  // The last accept found the listen queue empty, and the loop has not let the event loop run
  // since: the wait for the next connection cannot miss one that came meanwhile.
  bool drained = false;
  for (;;) {
    if (drained) {
      // Waiting for readiness, not in an accept, leaves the share to be weighed when a
      // connection comes rather than when the last one was taken.
      auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
      if (wait_ec == asio::error::operation_aborted || wait_ec == asio::error::bad_descriptor) {
        co_return;
      }
      drained = false;
    }
    if (room == 0) room = accept_room(env, acceptor.native_handle());
    if (room == 0) {
      // Only the reserve is left: take no more until some connections have finished or
      // have been closed to make room, and close none before a client waits for it.
      if (!client_waits(acceptor.native_handle())) {
        auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                                      asio::as_tuple(asio::use_awaitable));
        if (wait_ec == asio::error::operation_aborted || wait_ec == asio::error::bad_descriptor) {
          co_return;
        }
        continue;  // connections may have ended meanwhile
      }
      // The closed connections release their descriptors once their completions (and those
      // of what they were doing) have run: a moment later the count is looked at again.
      bool closed = make_room(env, kLongWait) > 0;
      timer.expires_after(closed ? kFirstBackoff : backoff);
      co_await timer.async_wait(kNothrow);
      if (!closed) backoff = std::min(backoff * 2, kLongestBackoff);
      continue;
    }
    if (has_its_share(env)) {
      // The other workers, woken by the same arrivals, take them first: this one looks again
      // a moment later. Trying at once it would win every race against workers that are
      // still waking up, and a crowd arriving one by one would land on it alone. A worker
      // that is busy meanwhile leaves the connection to this one, a moment late.
      timer.expires_after(kShareWait);
      co_await timer.async_wait(kNothrow);
    }
    tcp::socket socket = acceptor.accept(ec);
    // A pass of the event loop takes what waits in the listen queue, up to a burst: one
    // connection a pass falls behind a crowd connecting at once, and the kernel drops what
    // overflows the queue, which its clients see as a second's wait for a retransmission.
    for (std::size_t taken = 1; !ec; ++taken) {
      // A descriptor past the threshold means that only the reserve is left.
      room = env.reserve.running_low(socket.native_handle()) ? 0 : room - 1;
      serve(std::move(socket), env);
      backoff = kFirstBackoff;
      if (room == 0 || taken == kAcceptBurst || has_its_share(env)) break;
      socket = acceptor.accept(ec);
    }
    if (!ec) {
      // A burst ended with connections still waiting, perhaps: the other workers woken with
      // them take the next ones while this one answers what it took.
      co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
      continue;
    } else if (ec == asio::error::would_block || ec == asio::error::try_again) {
      drained = true;
      continue;
    } else if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      co_return;
    } else if (out_of_descriptors(ec)) {
      room = 0;
      if (make_room(env, kBriefWait) > 0) {
        co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
        continue;
      }
    } else if (ec == asio::error::connection_aborted || ec.value() == EPROTO) {
      // A connection that went away before it was taken costs nothing to skip.
      continue;
    }
    // Nothing here to close, or an unforeseen failure: give the other workers and closing
    // connections time instead of trying again at once.
    timer.expires_after(backoff);
    co_await timer.async_wait(kNothrow);
    backoff = std::min(backoff * 2, kLongestBackoff);
  }
}

}  // namespace quernix::server
