#include "http/chain.hpp"

namespace quernix::http {

Chain::Reply Chain::run(Request& request) const {
  for (const auto& stage : before_) {
    if (auto passed = stage->before(request); !passed) {
      return finish(request, std::move(passed).error());
    }
  }
  Handling handling = handler_->handle(request);
  if (auto* waits = std::get_if<boost::asio::awaitable<Outcome>>(&handling)) {
    return finish_after(request, std::move(*waits));
  }
  return finish(request, std::move(std::get<Outcome>(handling)));
}

Response Chain::finish(const Request& request, Outcome outcome) const {
  for (const auto& stage : after_) {
    if (outcome) {
      outcome = stage->after(request, std::move(*outcome));
    } else {
      outcome = stage->catch_failure(request, std::move(outcome).error());
    }
  }
  if (outcome) return std::move(*outcome);
  return std::move(outcome.error().response);
}

boost::asio::awaitable<Response> Chain::finish_after(
    const Request& request, boost::asio::awaitable<Outcome> handling) const {
  Outcome outcome = co_await std::move(handling);
  co_return finish(request, std::move(outcome));
}

}  // namespace quernix::http
