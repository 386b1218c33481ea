#pragma once

#include <memory>

#include "http/chain.hpp"

namespace quernix::middlewares {

// Wraps the request handler so that pages of any origin may use its answers: it answers
// preflight requests itself and adds "Access-Control-Allow-Origin: *" to the answers to
// cross-origin requests. It never refuses a request.
class CrossOriginWrapper final : public http::Handler {
 public:
  explicit CrossOriginWrapper(std::unique_ptr<http::Handler> inner) : inner_(std::move(inner)) {}

  http::Handling handle(http::Request& request) const override;

 private:
  std::unique_ptr<http::Handler> inner_;
};

// Whether the request counts as cross-origin: exactly one "Origin" field, whose value holds
// "://" (so "null" and other opaque origins do not count).
bool has_origin(const http::Request& request);

// Whether the request is a preflight: OPTIONS with an origin and an
// "Access-Control-Request-Method" field.
bool is_preflight(const http::Request& request);

}  // namespace quernix::middlewares
