#pragma once

#include <boost/asio/ip/address.hpp>
#include <string>
#include <utility>
#include <vector>

#include "../support/test_services.hpp"
#include "http/message.hpp"
#include "web/url_text.hpp"

namespace quernix::middlewares::test_support {

using HeaderList = std::vector<std::pair<http::Field, std::string>>;

// A request as the HTTP layer hands it to the stages.
inline http::Request make_request(
    http::Verb method, std::string url, HeaderList headers = {}, std::string peer = "127.0.0.1",
    http::RequestServices& services = quernix::test_support::direct_services()) {
  http::Request request(services);
  request.set_method(method);
  request.set_url(web::locate_url(std::move(url)));
  request.set_target(std::string(request.path()));
  for (auto& [field, value] : headers) request.headers().add(field, value);
  request.peer = boost::asio::ip::make_address(peer);
  return request;
}

}  // namespace quernix::middlewares::test_support
