#include "server/request_url.hpp"

#include <boost/beast/core/string.hpp>
#include <optional>

#include "web/request_url.hpp"

namespace quernix::server {

namespace {

// A "Host" value may hold a host and a port only: anything that would start a path,
// query, fragment or user information would let the header change what the URL names.
bool plain_authority(std::string_view host) {
  return !host.empty() && host.find_first_of("/?#@\\ \t") == std::string_view::npos;
}

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& local) {
  const auto& address = local.address();
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(local.port());
}

bool absolute_form(std::string_view target) {
  auto is = [&](std::string_view prefix) {
    return target.size() > prefix.size() &&
           boost::beast::iequals(target.substr(0, prefix.size()), prefix);
  };
  return is("http://") || is("https://");
}

}  // namespace

util::Result<web::UrlText, NoRequestUrl> request_url(std::string_view scheme,
                                                     const UrlSource& source,
                                                     const boost::asio::ip::tcp::endpoint& local,
                                                     OriginMemo* memo, std::string storage) {
  // At most one "Host", and exactly one in HTTP/1.1, whichever form the target has.
  std::size_t count = source.host_count;
  if (count > 1 || (count == 0 && source.version >= 11)) return NoRequestUrl::host_count;

  std::string_view target = source.target;
  std::optional<web::UrlText> url;  // formed in place, and moved once into the result
  if (!target.empty() && target.front() == '/') {
    // The origin of a plain "Host", kept from the connection's last request when its value
    // is the same text.
    const std::string* origin = nullptr;
    std::string local_authority;
    std::string_view authority = source.host;
    if (count == 1 && memo && !memo->origin.empty() && memo->host == authority) {
      origin = &memo->origin;
    } else if (count == 1) {
      if (!plain_authority(authority)) return NoRequestUrl::host_form;
      if (memo) {
        if (auto formed = web::simple_origin(scheme, authority)) {
          memo->host = authority;
          memo->origin = std::move(*formed);
          origin = &memo->origin;
        }
      }
    } else {
      local_authority = endpoint_text(local);
      authority = local_authority;
    }
    url = web::form_request_url(scheme, authority, target, origin, std::move(storage));
  } else if (absolute_form(target)) {
    url = web::parse_url_text(target);
  } else {
    return NoRequestUrl::target_form;
  }
  if (!url) return NoRequestUrl::url_syntax;
  return std::move(*url);
}

}  // namespace quernix::server
