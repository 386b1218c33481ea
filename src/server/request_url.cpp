#include "server/request_url.hpp"

#include <boost/beast/core/string.hpp>

#include "server/simple_url.hpp"
#include "web/url.hpp"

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

util::Result<std::string, NoRequestUrl> request_url(std::string_view scheme,
                                                    std::string_view target, unsigned version,
                                                    const http::RequestFields& fields,
                                                    const boost::asio::ip::tcp::endpoint& local,
                                                    OriginMemo* memo) {
  // At most one "Host", and exactly one in HTTP/1.1, whichever form the target has.
  // One pass in arrival order: a request has a handful of fields.
  std::size_t count = 0;
  std::string_view host;
  for (const auto& field : fields) {
    if (field.name() != http::Field::host) continue;
    if (count++ == 0) host = field.value();
  }
  if (count > 1 || (count == 0 && version >= 11)) return NoRequestUrl::host_count;

  std::string text;
  if (!target.empty() && target.front() == '/') {
    // The origin of a plain authority, kept from the connection's last request when its
    // "Host" is the same text; the target follows it unchanged when it is plain too.
    auto joined = [&](std::string_view origin) {
      std::string url;
      url.reserve(origin.size() + target.size());
      url += origin;
      url += target;
      return url;
    };
    bool plain = simple_target(target);
    if (plain && count == 1 && memo && !memo->origin.empty() && memo->host == host) {
      return joined(memo->origin);
    }
    std::string authority = count == 1 ? std::string(host) : endpoint_text(local);
    if (count == 1 && !plain_authority(authority)) return NoRequestUrl::host_form;
    if (std::optional<std::string> origin = simple_origin(scheme, authority)) {
      if (memo && count == 1) {
        memo->host = authority;
        memo->origin = *origin;
      }
      if (plain) return joined(*origin);
    }
    text.reserve(scheme.size() + 3 + authority.size() + target.size());
    text += scheme;
    text += "://";
    text += authority;
    text += target;
  } else if (absolute_form(target)) {
    text = std::string(target);
  } else {
    return NoRequestUrl::target_form;
  }
  auto parsed = web::parse_url(text);
  if (!parsed || !parsed->host) return NoRequestUrl::url_syntax;
  return parsed->href();
}

}  // namespace quernix::server
