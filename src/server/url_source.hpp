#pragma once

#include <cstddef>
#include <string_view>

#include "http/request_fields.hpp"

namespace quernix::server {

// What of a request head names its URL; views into the head.
struct UrlSource {
  std::string_view target;
  unsigned version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::size_t host_count = 0;  // how many "Host" fields the head has
  std::string_view host;       // the value of the first, empty when there is none
};

// Reads them from a request line and its fields, in one pass over the fields in arrival order.
UrlSource url_source(std::string_view target, unsigned version, const http::RequestFields& fields);

// The same for an HTTP/2 stream, whose ":authority" stands for "Host": one host when the two
// agree (without case) or only one is there; a disagreeing pair counts as two, and is refused
// as two "Host" fields are.
UrlSource url_source(std::string_view target, const http::RequestFields& fields,
                     std::string_view authority);

}  // namespace quernix::server
