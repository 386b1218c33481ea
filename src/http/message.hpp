#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "http/body.hpp"
#include "http/request_fields.hpp"
#include "http/request_services.hpp"
#include "http/response_fields.hpp"
#include "web/url_text.hpp"

namespace quernix::http {

// A response status by name; its value is the status code.
using Status = boost::beast::http::status;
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
  // A request is answered with the services of the worker that read it.
  explicit Request(RequestServices& services) : services_(&services) {}

  boost::asio::ip::address peer;  // the client's address
  BodyReader* body = nullptr;     // null when the request has no body reader

  // What its worker lends it: the files of the pass, the console line buffer and clock, the
  // way onto the threads for blocking file work.
  RequestServices& services() const { return *services_; }

  // The request line: the method, the target as sent, the version as 10 or 11.
  Verb method() const { return method_; }
  std::string_view method_text() const {
    return method_ == Verb::unknown ? std::string_view(method_text_)
                                    : std::string_view(boost::beast::http::to_string(method_));
  }
  void set_method(Verb method) {
    method_ = method;
    method_text_.clear();
  }
  // A method as sent: a known one by its verb, another one by its text.
  void set_method(std::string_view text) {
    method_ = boost::beast::http::string_to_verb(text);
    if (method_ == Verb::unknown) {
      method_text_.assign(text);
    } else {
      method_text_.clear();
    }
  }
  std::string_view target() const { return target_; }
  void set_target(std::string_view target) { target_.assign(target); }
  unsigned version() const { return version_; }
  void set_version(unsigned version) { version_ = version; }

  const RequestFields& headers() const { return fields_; }
  RequestFields& headers() { return fields_; }
  // Forgets the request line and the fields, keeping their storage for the next request.
  void clear_head() {
    set_method(Verb::unknown);
    target_.clear();
    version_ = kDefaultVersion;
    fields_.clear();
  }

  // Sets the absolute URL, scheme://host[:port]/path[?query], as it was formed, with where its
  // path and query lie.
  void set_url(web::UrlText&& url) { url_ = std::move(url); }
  // Takes the URL's storage, to form the next request's URL in, and leaves no URL.
  std::string take_url_storage() {
    std::string storage = std::move(url_.text);
    url_ = {};
    return storage;
  }
  const std::string& url() const { return url_.text; }
  // The path of the absolute URL, still percent-encoded, without query and fragment; "/" for a
  // URL without path.
  std::string_view path() const;
  // The query of the absolute URL without "?", empty when there is none.
  std::string_view query() const { return url_.query_text(); }
  // Whether the path reads the same once decoded and freed of dot segments
  // (web::is_plain_path), as found when the URL was formed.
  bool path_is_plain() const { return url_.plain_path; }

 private:
  static constexpr unsigned kDefaultVersion = 11;

  RequestServices* services_;
  Verb method_ = Verb::unknown;
  std::string method_text_;  // the method's text when it is not a known one
  std::string target_;
  unsigned version_ = kDefaultVersion;
  RequestFields fields_;
  web::UrlText url_;
};

// The three-digit code of a status.
constexpr unsigned status_code(Status status) {
  return static_cast<unsigned>(status);
}

// One response: a status, headers and a body.
struct Response {
  Status status = Status::ok;
  ResponseFields headers;
  Body body;
  // The length the answer announces, absent when it is not known before the body is sent.
  // It becomes the head's only "Content-Length" field when the head is written, placed right
  // after the first "Content-Type" of `headers` or, without one, ahead of them all.
  std::optional<std::uint64_t> content_length;
};

inline std::string_view Request::path() const {
  std::string_view path = url_.path_text();
  return path.empty() ? "/" : path;
}

}  // namespace quernix::http
