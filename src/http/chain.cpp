#include "http/chain.hpp"

namespace quernix::http {

namespace {

Outcome run_before(const std::vector<std::unique_ptr<BeforeStage>>& stages,
                   const Request& request) {
  for (const auto& stage : stages) {
    if (auto passed = stage->before(request); !passed) return std::move(passed).error();
  }
  return Response{};
}

}  // namespace

Chain::Reply Chain::run(Request& request) const {
  Outcome outcome = run_before(before_, request);
  if (outcome) {
    Handling handling = handler_->handle(request);
    if (auto* waits = std::get_if<boost::asio::awaitable<Outcome>>(&handling)) {
      return finish_after(request, std::move(*waits));
    }
    outcome = std::move(std::get<Outcome>(handling));
  }
  return finish(request, std::move(outcome));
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
