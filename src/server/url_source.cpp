#include "server/url_source.hpp"

#include <boost/beast/core/string.hpp>

#include "http/message.hpp"

namespace quernix::server {

UrlSource url_source(std::string_view target, unsigned version, const http::RequestFields& fields) {
  UrlSource source;
  source.target = target;
  source.version = version;
  // A request has a handful of fields: one walk is cheaper than a lookup and a count.
  for (const auto& field : fields) {
    if (field.name() != http::Field::host) continue;
    if (source.host_count++ == 0) source.host = field.value();
  }
  return source;
}

UrlSource url_source(std::string_view target, const http::RequestFields& fields,
                     std::string_view authority) {
  UrlSource source = url_source(target, 11, fields);
  if (source.host_count == 0) {
    source.host = authority;
    source.host_count = 1;
  } else if (source.host_count > 1 || !boost::beast::iequals(source.host, authority)) {
    ++source.host_count;
  }
  return source;
}

}  // namespace quernix::server
