#include "http/chain.hpp"

namespace quernix::http {

namespace {

Outcome run_before(const std::vector<std::unique_ptr<BeforeStage>>& stages,
                   const Request& request) {
  for (const auto& stage : stages) {
    if (auto failure = stage->before(request)) return std::move(*failure);
  }
  return Response{};
}

}  // namespace

boost::asio::awaitable<Response> Chain::run(Request& request) const {
  Outcome outcome = run_before(before_, request);
  if (std::holds_alternative<Response>(outcome)) outcome = co_await handler_->handle(request);
  for (const auto& stage : after_) {
    if (auto* response = std::get_if<Response>(&outcome)) {
      outcome = stage->after(request, std::move(*response));
    } else {
      outcome = stage->catch_failure(request, std::move(std::get<util::Failure>(outcome)));
    }
  }
  if (auto* response = std::get_if<Response>(&outcome)) co_return std::move(*response);
  co_return std::move(std::get<util::Failure>(outcome).response);
}

}  // namespace quernix::http
