#pragma once

#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <string_view>

namespace quernix::server {

// What of a request head names its URL; views into the head.
struct UrlSource {
  std::string_view target;
  unsigned version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::size_t host_count = 0;  // how many "Host" fields the head has
  std::string_view host;       // the value of the first, empty when there is none
};

// Reads them from a head, in one pass over its fields in arrival order.
UrlSource url_source(const boost::beast::http::request_header<>& head);

}  // namespace quernix::server
