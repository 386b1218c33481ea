#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "http/failure.hpp"
#include "http/message.hpp"
#include "util/result.hpp"

namespace quernix::http {

// What the handler and the error path give: a response or a failure, never both.
using Outcome = util::Result<Response, http::Failure>;

// Runs ahead of the handler: the request goes on, or its failure skips the handler.
class BeforeStage {
 public:
  virtual ~BeforeStage() = default;
  virtual util::Result<void, http::Failure> before(const Request& request) const = 0;
};

// Answers a request. A coroutine, so that it can wait for the request body.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual boost::asio::awaitable<Outcome> handle(Request& request) const = 0;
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

  // The response to send; a failure that leaves the chain is sent with its own response.
  boost::asio::awaitable<Response> run(Request& request) const;

 private:
  std::vector<std::unique_ptr<BeforeStage>> before_;
  std::unique_ptr<Handler> handler_;
  std::vector<std::unique_ptr<AfterStage>> after_;
};

}  // namespace quernix::http
