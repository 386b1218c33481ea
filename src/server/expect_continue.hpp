#pragma once

#include <boost/beast/core/string.hpp>

#include "http/message.hpp"

namespace quernix::server {

// Whether a request waits for a "100 Continue" before it sends its body: an HTTP/1.1 request
// (or an HTTP/2 stream, which keeps HTTP/1.1's meaning) with "Expect: 100-continue".
inline bool expects_continue(const http::Request& request) {
  auto it = request.headers().find(http::Field::expect);
  return request.version() >= 11 && it != request.headers().end() &&
         boost::beast::iequals(it->value(), "100-continue");
}

}  // namespace quernix::server
