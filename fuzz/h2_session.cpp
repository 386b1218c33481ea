// An HTTP/2 session fed what a client sends after its preface and SETTINGS, in pieces as a
// connection receives them: arbitrary frames never crash it nor leak, every stream's handler
// finishes, and the session ends once the bytes do.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "http/chain.hpp"
#include "server/h2_session_impl.hpp"
#include "server/transport.hpp"
#include "server/worker.hpp"
#include "util/blocking_pool.hpp"

namespace quernix::fuzz {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using namespace std::string_view_literals;
constexpr std::string_view kPreface =
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
    "\x00\x00\x00\x04\x00\x00\x00\x00\x00"sv;  // an empty SETTINGS frame

// Gives the client's bytes in pieces of the size the input chose, then the end of the
// connection; takes whatever the session writes.
class MemoryTransport {
 public:
  static constexpr std::string_view kScheme = "https";

  MemoryTransport(asio::io_context& context, std::string bytes, std::size_t piece)
      : socket_(context), bytes_(std::move(bytes)), piece_(piece) {}

  tcp::socket& socket() { return socket_; }

  asio::awaitable<server::IoResult> read_some(asio::mutable_buffer buffer) {
    if (at_ == bytes_.size()) co_return server::IoResult{asio::error::eof, 0};
    std::size_t n = std::min({buffer.size(), piece_, bytes_.size() - at_});
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return server::IoResult{boost::system::error_code(), n};
  }
  template <class ConstBuffers>
  std::size_t write_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    ec = {};
    written_ += asio::buffer_size(buffers);
    return asio::buffer_size(buffers);
  }
  template <class ConstBuffers>
  asio::awaitable<server::IoResult> write_some(const ConstBuffers& buffers) {
    written_ += asio::buffer_size(buffers);
    co_return server::IoResult{boost::system::error_code(), asio::buffer_size(buffers)};
  }
  asio::awaitable<bool> end_session() { co_return true; }

  std::size_t written() const { return written_; }

 private:
  tcp::socket socket_;
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::size_t written_ = 0;
};

// Reads the whole body, then answers with a text as long as it; counts the handlers that
// started and those that finished. A GET is answered at once, with an empty text.
class EchoLength final : public http::Handler {
 public:
  EchoLength(std::size_t& started, std::size_t& finished)
      : started_(started), finished_(finished) {}
  http::Handling handle(http::Request& request) const override {
    ++started_;
    if (request.method() != http::Verb::get) return echo(request);
    ++finished_;
    http::Response response;
    response.body = http::Body::text("");
    return response;
  }

 private:
  asio::awaitable<http::Outcome> echo(http::Request& request) const {
    std::vector<char> piece(4096);
    std::size_t total = 0;
    for (;;) {
      std::error_code ec;
      std::size_t n = request.body ? co_await request.body->read(piece, ec) : 0;
      if (ec || n == 0) break;
      total += n;
    }
    http::Response response;
    response.body = http::Body::text(std::string(total % 70000, 'x'));
    ++finished_;
    co_return response;
  }

  std::size_t& started_;
  std::size_t& finished_;
};

void run(Input input) {
  std::size_t piece = std::size_t{input.byte()} + 1;
  std::string bytes(kPreface);
  bytes.append(input.rest());

  util::BlockingPool pool(1);
  server::Worker worker(pool);
  std::size_t started = 0;
  std::size_t finished = 0;
  http::Chain chain({}, std::make_unique<EchoLength>(started, finished), {});
  server::ServerSettings settings;
  server::ConnectionEnv env{worker, chain, settings};
  MemoryTransport transport(worker.context(), std::move(bytes), piece);
  server::ConnectionLimits limits(settings, transport.socket());
  tcp::endpoint local(asio::ip::address_v4::loopback(), 443);
  asio::ip::address peer = asio::ip::address_v4::loopback();
  bool ended = false;
  asio::co_spawn(worker.context(), server::h2::serve_session(transport, limits, env, local, peer),
                 [&](std::exception_ptr error, bool) {
                   check(!error, "the session ends without an exception");
                   ended = true;
                 });
  worker.context().run();
  check(ended, "the session ends once the client's bytes do");
  check(transport.written() > 0, "the server's SETTINGS go out");
  check(started == finished, "every handler that started has finished");
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
