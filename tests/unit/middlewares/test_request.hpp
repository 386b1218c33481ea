#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace quernix::middlewares::test_support {

using HeaderList = std::vector<std::pair<http::Field, std::string>>;

// A request as the HTTP layer hands it to the stages.
inline http::Request make_request(http::Verb method, std::string url, HeaderList headers = {},
                                  std::string peer = "127.0.0.1") {
  http::Request request;
  request.set_method(method);
  request.set_url(std::move(url));
  request.set_target(std::string(request.path()));
  for (auto& [field, value] : headers) request.headers().add(field, value);
  request.peer = boost::asio::ip::make_address(peer);
  return request;
}

}  // namespace quernix::middlewares::test_support
