#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "server/connection.hpp"
#include "server/limits.hpp"
#include "server/nothrow.hpp"
#include "server/request_reader.hpp"
#include "server/response_writer.hpp"
#include "server/transport.hpp"
#include "server/worker.hpp"

namespace quernix::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// What the client sends, `after` the step before it (the first step: after connecting).
struct Step {
  std::chrono::milliseconds after;
  std::string bytes;
};

// How the wait for the second head of a kept connection ended.
enum class Ending { read, idle_ended, expired };

struct Outcome {
  std::string first_target;
  std::string second_target;
  Ending ending = Ending::read;
  Clock::duration waited{};
};

// One connection to a plain reader on a worker's loop: the client plays `steps`; the server
// reads the first head, waits `pause`, then reads the next one. Gives nothing when the
// reader did not finish in time, such as a wait that nothing ends.
std::optional<Outcome> second_head(const ServerSettings& settings, const std::vector<Step>& steps,
                                   std::chrono::milliseconds pause, bool shed_while_waiting = false,
                                   std::chrono::seconds cap = 10s) {
  util::BlockingPool pool(1);
  Worker worker(pool);
  asio::io_context& context = worker.context();
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(context);
  client.connect(acceptor.local_endpoint());
  PlainTransport transport(acceptor.accept());
  transport.socket().non_blocking(true);
  ConnectionLimits limits(settings, transport.socket());
  ResponseWriter<PlainTransport> writer(transport, limits);
  RequestReader<PlainTransport> reader(transport, limits, writer, worker);
  worker.watch(limits.deadline());
  worker.start_watch();

  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(context);
        for (const Step& step : steps) {
          timer.expires_after(step.after);
          co_await timer.async_wait(kNothrow);
          auto [ec, n] = co_await asio::async_write(client, asio::buffer(step.bytes), kNothrow);
          if (ec) co_return;
        }
      },
      asio::detached);

  std::optional<Outcome> outcome;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        Outcome got;
        if (!co_await reader.read_head(true)) co_return;
        got.first_target = std::string(reader.request().target());
        asio::steady_timer timer(context, pause);
        co_await timer.async_wait(kNothrow);
        // Queued before the reader's own work: it runs while the next read is put off.
        if (shed_while_waiting) asio::post(context, [&] { limits.deadline().shed(); });
        auto started = Clock::now();
        bool read = co_await reader.read_head(false);
        got.waited = Clock::now() - started;
        if (read) got.second_target = std::string(reader.request().target());
        got.ending = read                  ? Ending::read
                     : limits.expired()    ? Ending::expired
                     : limits.idle_ended() ? Ending::idle_ended
                                           : Ending::read;
        outcome = got;
        context.stop();
      },
      asio::detached);
  context.run_for(cap);
  return outcome;
}

ServerSettings short_limits() {
  ServerSettings settings;
  settings.keep_alive = 300ms;
  settings.read_timeout = 400ms;
  settings.head_timeout = 1000ms;
  return settings;
}

// After the first request has been read whole, the second one comes in every way a client
// may send it: nothing of it is lost or waited for twice, and it is read as it came.
TEST(RequestReader, ReadsTheNextRequestOfAKeptConnectionHoweverItComes) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::chrono::milliseconds pause;
  };
  const std::string second = get("/second");
  const std::vector<Case> cases = {
      {"after a pause", {{0ms, get("/first")}, {150ms, second}}, 0ms},
      {"in pieces",
       {{0ms, get("/first")},
        {100ms, second.substr(0, 3)},
        {50ms, second.substr(3, 10)},
        {50ms, second.substr(13)}},
       0ms},
      {"ahead of the reader, after the first was read",
       {{0ms, get("/first")}, {50ms, second}},
       200ms},
      {"pipelined with the first", {{0ms, get("/first") + second}}, 0ms},
      {"its start with the first, its rest later",
       {{0ms, get("/first") + second.substr(0, 8)}, {100ms, second.substr(8)}},
       0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = second_head(short_limits(), c.steps, c.pause);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->first_target, "/first");
    EXPECT_EQ(outcome->ending, Ending::read);
    EXPECT_EQ(outcome->second_target, "/second");
  }
}

// The limits still hold while the reader waits for the rest of the connection.
TEST(RequestReader, TheLimitsEndAWaitThatNothingCompletes) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Ending ending;
    Clock::duration at_least;
  };
  std::vector<Step> trickle = {{0ms, get("/first")}, {0ms, "GET /second HTTP/1.1\r\n"}};
  for (int i = 0; i < 16; ++i) trickle.push_back({150ms, "X-Slow: a\r\n"});
  const ServerSettings settings = short_limits();
  const std::vector<Case> cases = {
      {"no next request: the keep-alive limit",
       {{0ms, get("/first")}},
       Ending::idle_ended,
       settings.keep_alive},
      {"a head begun, then nothing: the read limit",
       {{0ms, get("/first")}, {0ms, "GET /second HTTP/1.1\r\nHo"}},
       Ending::expired,
       settings.read_timeout},
      {"a head that keeps coming in pieces: the head limit", trickle, Ending::expired,
       settings.head_timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = second_head(settings, c.steps, 0ms);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->ending, c.ending);
    EXPECT_GE(outcome->waited, c.at_least);
  }
}

// A worker short of descriptors may close a connection at any point of its wait, also before
// its next read has started: the connection still ends then, not at a limit or never.
TEST(RequestReader, AConnectionClosedToMakeRoomEndsAtOnce) {
  ServerSettings settings;  // limits far beyond the time the run is given
  auto outcome = second_head(settings, {{0ms, get("/first")}}, 0ms, true, 3s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->ending, Ending::expired);
}

}  // namespace
}  // namespace quernix::server
