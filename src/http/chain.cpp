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

boost::asio::awaitable<Response> Chain::run(Request& request) const {
  Outcome outcome = run_before(before_, request);
  if (outcome) outcome = co_await handler_->handle(request);
  for (const auto& stage : after_) {
    if (outcome) {
      outcome = stage->after(request, std::move(*outcome));
    } else {
      outcome = stage->catch_failure(request, std::move(outcome).error());
    }
  }
  if (outcome) co_return std::move(*outcome);
  co_return std::move(outcome.error().response);
}

}  // namespace quernix::http
