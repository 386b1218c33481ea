#include "server/url_source.hpp"

#include "http/message.hpp"

namespace quernix::server {

UrlSource url_source(const boost::beast::http::request_header<>& head) {
  UrlSource source;
  source.target = head.target();
  source.version = head.version();
  // A request has a handful of fields: one walk is cheaper than a lookup and a count.
  for (const auto& field : head) {
    if (field.name() != http::Field::host) continue;
    if (source.host_count++ == 0) source.host = field.value();
  }
  return source;
}

}  // namespace quernix::server
