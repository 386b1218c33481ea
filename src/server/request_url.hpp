#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "server/url_source.hpp"
#include "util/result.hpp"
#include "web/url_text.hpp"

namespace quernix::server {

// Why no URL can be formed for a request.
enum class NoRequestUrl {
  host_count,   // more than one "Host", or none in HTTP/1.1
  target_form,  // a target that is neither a path nor an absolute URL
  host_form,    // a "Host" that is more than a host and port
  url_syntax,   // a text that does not parse as a URL with a host
};

// The absolute URL of a request: the scheme of the listener, the host and port of the
// "Host" field (the local address for an HTTP/1.0 request without one) and the target's
// path and query; an absolute-form target stands for itself. `version` is the request's,
// 10 or 11, and `fields` its header fields.
//
// `memo`, when given, keeps the origin formed from the last plain "Host" value: the requests
// of one connection usually name the same host, whose check need not run for each of them.
// `storage`, when given, is where a plain URL is written.
struct OriginMemo {
  std::string host;    // the "Host" value as it came
  std::string origin;  // scheme://host[:port] formed from it
};
util::Result<web::UrlText, NoRequestUrl> request_url(std::string_view scheme,
                                                     const UrlSource& source,
                                                     const boost::asio::ip::tcp::endpoint& local,
                                                     OriginMemo* memo = nullptr,
                                                     std::string storage = {});

}  // namespace quernix::server
