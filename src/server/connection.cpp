#include "server/connection.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <variant>

#include "platform/socket_counts.hpp"
#include "server/h2_session.hpp"
#include "server/limits.hpp"
#include "server/nothrow.hpp"
#include "server/request_reader.hpp"
#include "server/request_url.hpp"
#include "server/response_head.hpp"
#include "server/response_writer.hpp"
#include "server/transport.hpp"

namespace quernix::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// What a closing connection still reads and discards so that the client sees the answer.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr int kLingerRounds = 5;
// How often a closing connection looks whether its client has taken every byte sent.
constexpr auto kDeliveryPoll = std::chrono::milliseconds(20);

// One accepted connection: its requests one after another, each read, run through the chain
// and answered, while the connection is kept; then the end of the session and the linger.
template <class Transport>
class Connection {
 public:
  template <class... TransportArgs>
  explicit Connection(ConnectionEnv env, TransportArgs&&... transport_args)
      : transport_(std::forward<TransportArgs>(transport_args)...),
        env_(env),
        limits_(env.settings, transport_.socket()),
        writer_(transport_, limits_),
        reader_(transport_, limits_, writer_, env.worker) {
    if constexpr (std::is_same_v<Transport, TlsTransport>) {
      limits_.deadline().on_idle([this] { transport_.release_idle_buffers(); });
    }
  }

  asio::awaitable<void> run();

 private:
  tcp::socket& socket() { return transport_.socket(); }
  // The addresses of both ends; false when the socket cannot tell them (it is no longer
  // connected), which leaves the connection nothing to answer.
  bool learn_endpoints();
  asio::awaitable<bool> serve_request();
  asio::awaitable<void> linger();
  // The end of a connection whose client may go on sending after it was sent GOAWAY (a
  // flood): the session is ended and the write side shut, then, for a while, what the client
  // sends is read and dropped (so that it can go on to read) until it has taken every byte
  // sent. Closing before would reset the connection, and the reset overtakes what the client
  // has not read yet. Where the send queue cannot be read, this is the linger.
  asio::awaitable<void> deliver_last();
  // Ends the session (over TLS, close_notify) under the write limit; false when the limit
  // ran out.
  asio::awaitable<bool> end_session();
  // The end of the session and then the socket's write side shut, as a closing connection
  // starts; false when the session could not be ended in time.
  asio::awaitable<bool> shut_write_side();

  Transport transport_;
  ConnectionEnv env_;
  ConnectionLimits limits_;
  ResponseWriter<Transport> writer_;
  RequestReader<Transport> reader_;
  tcp::endpoint local_;
  asio::ip::address peer_;
  OriginMemo origin_memo_;
};

template <class Transport>
bool Connection<Transport>::learn_endpoints() {
  boost::system::error_code ec;
  local_ = socket().local_endpoint(ec);
  if (ec) return false;
  peer_ = socket().remote_endpoint(ec).address();
  if (ec) return false;
  if (peer_.is_v6() && peer_.to_v6().is_v4_mapped()) {
    peer_ = asio::ip::make_address_v4(asio::ip::v4_mapped, peer_.to_v6());
  }
  return true;
}

template <class Transport>
asio::awaitable<void> Connection<Transport>::run() {
  if (!learn_endpoints()) co_return;
  // Writes are tried at once (see ResponseWriter::write_all); asynchronous operations are
  // not affected.
  boost::system::error_code ec;
  socket().non_blocking(true, ec);
  if (ec) co_return;
  Deadline& deadline = limits_.deadline();
  env_.worker.watch(deadline);
  deadline.waiting(Deadline::Waiting::head);

  limits_.reading(env_.settings.read_timeout);
  bool started = co_await transport_.handshake();
  limits_.done();
  if (!started) co_return;
  if constexpr (std::is_same_v<Transport, TlsTransport>) {
    if (transport_.protocol() == "h2") {
      // The client may still be sending when the session ends (after a GOAWAY).
      if (co_await serve_h2(transport_, limits_, env_, local_, peer_)) co_await deliver_last();
      co_return;
    }
  }

  for (bool first = true;; first = false) {
    if (!co_await reader_.read_head(first)) break;
    if (!co_await serve_request()) break;
  }
  if (limits_.idle_ended() || reader_.peer_closed()) {
    // Nothing of the client's waits to be read: only the session is to be ended.
    co_await end_session();
  } else if (!limits_.expired()) {
    co_await linger();
  }
}

template <class Transport>
asio::awaitable<bool> Connection<Transport>::serve_request() {
  http::Request& request = reader_.request();
  bool http11 = request.version() >= 11;
  auto url = request_url(Transport::kScheme,
                         url_source(request.target(), request.version(), request.headers()), local_,
                         &origin_memo_, request.take_url_storage());
  if (!url || !reader_.body_has_known_end()) {
    http::Response bad;
    bad.status = http::Status::bad_request;
    ResponseContext context{request.method() == http::Verb::head, http11, false,
                            env_.worker.http_date()};
    CompletedHead head = complete_response(bad, context);
    co_await writer_.send(bad, head);
    co_return false;
  }

  reader_.start_body();
  request.set_url(std::move(*url));
  request.peer = peer_;
  request.body = &reader_;
  http::Chain::Reply reply = env_.chain.run(request);
  http::Response response;
  if (auto* now = std::get_if<http::Response>(&reply)) {
    response = std::move(*now);
  } else {
    response = co_await std::move(std::get<asio::awaitable<http::Response>>(reply));
  }

  // A body left unread makes the connection unusable for a further request.
  bool keep_alive = reader_.keep_alive() && reader_.body_complete();
  ResponseContext context{request.method() == http::Verb::head, http11, keep_alive,
                          env_.worker.http_date(), inline_room(response.body)};
  CompletedHead head = complete_response(response, context, env_.worker.lend_head_buffer());
  bool sent = co_await writer_.send(response, head);
  env_.worker.return_head_buffer(std::move(head.text));
  co_return sent&& head.keep_alive;
}

template <class Transport>
asio::awaitable<bool> Connection<Transport>::end_session() {
  limits_.writing();
  // A session that could not be ended had failed already; what follows (the linger) is the
  // same either way, so only the limit decides.
  co_await transport_.end_session();
  limits_.done();
  co_return !limits_.expired();
}

template <class Transport>
asio::awaitable<bool> Connection<Transport>::shut_write_side() {
  if (!co_await end_session()) co_return false;
  boost::system::error_code ignored;  // a socket whose write side cannot be shut is closing
  socket().shutdown(tcp::socket::shutdown_send, ignored);
  co_return true;
}

template <class Transport>
asio::awaitable<void> Connection<Transport>::deliver_last() {
  if (!platform::unsent_bytes(socket().native_handle())) {
    co_await linger();
    co_return;
  }
  if (!co_await shut_write_side()) co_return;
  asio::steady_timer poll(socket().get_executor());
  auto sink = env_.worker.discard_buffer();
  const auto end = Clock::now() + kLingerRounds * env_.settings.linger_timeout;
  while (Clock::now() < end) {
    boost::system::error_code ec;
    while (socket().read_some(asio::buffer(sink.data(), sink.size()), ec) > 0 && !ec) {
    }
    // The client closed or failed: it takes nothing more.
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) break;
    std::optional<std::size_t> unsent = platform::unsent_bytes(socket().native_handle());
    if (!unsent || *unsent == 0) break;
    poll.expires_after(kDeliveryPoll);
    auto [waited] = co_await poll.async_wait(kNothrow);
    if (waited) break;
  }
}

template <class Transport>
asio::awaitable<void> Connection<Transport>::linger() {
  if (!co_await shut_write_side()) co_return;
  auto sink = env_.worker.discard_buffer();
  std::size_t drained = 0;
  // Each read has the linger limit, and all of them together a few times that, so that a
  // client trickling bytes cannot hold a closing connection for long.
  const auto end = Clock::now() + kLingerRounds * env_.settings.linger_timeout;
  while (drained < kLingerBytes) {
    const auto now = Clock::now();
    if (now >= end) break;
    limits_.reading(std::min<Clock::duration>(env_.settings.linger_timeout, end - now));
    auto [ec, n] =
        co_await socket().async_read_some(asio::buffer(sink.data(), sink.size()), kNothrow);
    limits_.done();
    if (ec) break;  // the client closed, or the limit ran out: the connection closes
    drained += n;
  }
}

}  // namespace

asio::awaitable<void> serve_plain(tcp::socket socket, ConnectionEnv env) {
  Connection<PlainTransport> connection(env, std::move(socket));
  co_await connection.run();
}

asio::awaitable<void> serve_tls(tcp::socket socket, asio::ssl::context& tls, ConnectionEnv env) {
  Connection<TlsTransport> connection(env, std::move(socket), tls);
  co_await connection.run();
}

}  // namespace quernix::server
