#include "middlewares/cross_origin.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quernix::middlewares {

namespace {

// The preflight answer: the requested method, and the requested headers when there are any.
// Its body is present but empty, so it goes out as "text/plain" with "Content-Length" 0.
http::Response preflight_response(const http::Request& request) {
  const http::RequestFields& headers = request.headers();
  http::Response response;
  response.status = http::Status::ok;
  response.body = http::Body::text("");
  response.content_length = 0;
  response.headers.set(http::Field::access_control_allow_origin, "*");
  response.headers.set(http::Field::access_control_allow_methods,
                       headers[http::Field::access_control_request_method]);
  // Several fields of one name form one list, joined in order.
  std::string requested_headers;
  bool any = false;
  headers.for_each(http::Field::access_control_request_headers, [&](std::string_view value) {
    if (any) requested_headers += ", ";
    requested_headers += value;
    any = true;
  });
  if (any) response.headers.set(http::Field::access_control_allow_headers, requested_headers);
  return response;
}

void allow_any_origin(http::Outcome& outcome) {
  http::Response& response = outcome ? *outcome : outcome.error().response;
  response.headers.set(http::Field::access_control_allow_origin, "*");
}

boost::asio::awaitable<http::Outcome> allow_any_origin_after(
    boost::asio::awaitable<http::Outcome> inner) {
  http::Outcome outcome = co_await std::move(inner);
  allow_any_origin(outcome);
  co_return outcome;
}

}  // namespace

bool has_origin(const http::Request& request) {
  std::optional<std::string_view> origin = request.headers().only(http::Field::origin);
  return origin && origin->find("://") != std::string_view::npos;
}

bool is_preflight(const http::Request& request) {
  return request.method() == http::Verb::options && has_origin(request) &&
         request.headers().count(http::Field::access_control_request_method) > 0;
}

http::Handling CrossOriginWrapper::handle(http::Request& request) const {
  if (!has_origin(request)) return inner_->handle(request);
  if (is_preflight(request)) return http::Outcome(preflight_response(request));
  http::Handling handling = inner_->handle(request);
  if (auto* waits = std::get_if<boost::asio::awaitable<http::Outcome>>(&handling)) {
    return allow_any_origin_after(std::move(*waits));
  }
  allow_any_origin(std::get<http::Outcome>(handling));
  return handling;
}

}  // namespace quernix::middlewares
