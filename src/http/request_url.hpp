#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace quernix::http {

// The absolute URL of a request: the scheme of the listener, the host and port of the
// "Host" field (the local address for an HTTP/1.0 request without one) and the target's
// path and query; an absolute-form target stands for itself. Nothing when no URL can be
// formed: no "Host" in HTTP/1.1, a target that is neither a path nor an absolute URL, a
// "Host" that is more than a host and port, or a text that does not parse as a URL.
std::optional<std::string> request_url(std::string_view scheme,
                                       const boost::beast::http::request_header<>& head,
                                       const boost::asio::ip::tcp::endpoint& local);

}  // namespace quernix::http
