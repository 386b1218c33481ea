#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "http/body.hpp"
#include "util/http_text.hpp"

namespace quernix::http {

using Fields = boost::beast::http::fields;
using Field = boost::beast::http::field;
using Verb = boost::beast::http::verb;

// The request body as it arrives, read only when a stage asks for it.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads the next bytes of the body into out and returns their count; 0 means the end.
  virtual boost::asio::awaitable<std::size_t> read(std::span<char> out, std::error_code& ec) = 0;
};

// One request as the stages see it.
struct Request {
  boost::beast::http::request_header<> head;  // method, target, version and header fields
  std::string url;                            // absolute: scheme://host[:port]/path[?query]
  boost::asio::ip::address peer;              // the client's address
  BodyReader* body = nullptr;                 // null when the request has no body reader

  Verb method() const { return head.method(); }
  std::string_view method_text() const { return head.method_string(); }
  const Fields& headers() const { return head; }

  // The path of the absolute URL, still percent-encoded, without query and fragment.
  std::string_view path() const;
  // The query of the absolute URL without "?", empty when there is none.
  std::string_view query() const;
};

// The value of the first "Content-Length" field, if it is a plain decimal number.
inline std::optional<std::uint64_t> content_length(const Fields& fields) {
  auto it = fields.find(Field::content_length);
  if (it == fields.end()) return std::nullopt;
  return util::parse_content_length(it->value());
}

// One response: a status (absent only in a failure that lost it), headers and a body.
struct Response {
  std::optional<unsigned> status = 200;
  Fields headers;
  Body body;
};

inline std::string_view Request::path() const {
  std::string_view u = url;
  std::size_t scheme_end = u.find("://");
  std::size_t start = scheme_end == std::string_view::npos ? 0 : u.find('/', scheme_end + 3);
  if (start == std::string_view::npos) return "/";
  std::string_view rest = u.substr(start);
  return rest.substr(0, rest.find_first_of("?#"));
}

inline std::string_view Request::query() const {
  std::string_view u = url;
  std::size_t q = u.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = u.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

}  // namespace quernix::http
