#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <variant>
#include <vector>

#include "http/failure.hpp"
#include "http/message.hpp"
#include "util/result.hpp"

namespace quernix::http {

// What the handler and the error path give: a response or a failure, never both.
using Outcome = util::Result<Response, http::Failure>;

// A handler's answer: made at once, or, when it has to wait (for the request's body, between
// slices of a directory), the coroutine that makes it. Most answers need no wait, and are
// made without a coroutine frame of their own.
using Handling = std::variant<Outcome, boost::asio::awaitable<Outcome>>;

// Runs ahead of the handler: the request goes on, or its failure skips the handler.
class BeforeStage {
 public:
  virtual ~BeforeStage() = default;
  virtual util::Result<void, http::Failure> before(const Request& request) const = 0;
};

// Answers a request, at once or through a coroutine that may wait. The request outlives the
// coroutine.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Handling handle(Request& request) const = 0;
};

// Runs after the handler: `after` on the normal path, `catch_failure` on the error path.
class AfterStage {
 public:
  virtual ~AfterStage() = default;
  virtual Response after(const Request& request, Response response) const = 0;
  // Gives a new response, which the chain then treats as a success, or the failure back.
  virtual Outcome catch_failure(const Request& request, http::Failure failure) const {
    (void)request;
    return failure;
  }
};

// The middleware chain: before stages, the handler, after stages in order.
class Chain {
 public:
  Chain(std::vector<std::unique_ptr<BeforeStage>> before, std::unique_ptr<Handler> handler,
        std::vector<std::unique_ptr<AfterStage>> after)
      : before_(std::move(before)), handler_(std::move(handler)), after_(std::move(after)) {}

  // The response to send, made at once or by a coroutine when the handler waits; a failure
  // that leaves the chain is sent with its own response.
  using Reply = std::variant<Response, boost::asio::awaitable<Response>>;
  Reply run(Request& request) const;

 private:
  // The after stages on the handler's outcome.
  Response finish(const Request& request, Outcome outcome) const;
  boost::asio::awaitable<Response> finish_after(const Request& request,
                                                boost::asio::awaitable<Outcome> handling) const;

  std::vector<std::unique_ptr<BeforeStage>> before_;
  std::unique_ptr<Handler> handler_;
  std::vector<std::unique_ptr<AfterStage>> after_;
};

}  // namespace quernix::http
