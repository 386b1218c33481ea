#pragma once

#include <algorithm>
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
#include "http/response_fields.hpp"
#include "util/blocking_pool.hpp"
#include "util/line_scratch.hpp"
#include "util/pass_files.hpp"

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
  boost::asio::ip::address peer;  // the client's address
  BodyReader* body = nullptr;     // null when the request has no body reader
  // The files its worker has open in this pass of its event loop, for the handler to share;
  // null where a request is answered outside a worker.
  util::PassFiles* files = nullptr;
  // Its worker's buffer and clock for console lines; null where a request is answered outside
  // a worker.
  util::LineScratch* scratch = nullptr;
  // Its worker's way onto the threads for file work that may block (flushes, large
  // directories); null where a request is answered outside a worker, which then does that
  // work itself.
  util::BlockingLane* blocking = nullptr;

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

  // Sets the absolute URL, scheme://host[:port]/path[?query], and finds its path and query.
  void set_url(std::string url);
  const std::string& url() const { return url_; }
  // The path of the absolute URL, still percent-encoded, without query and fragment.
  std::string_view path() const;
  // The query of the absolute URL without "?", empty when there is none.
  std::string_view query() const;

 private:
  // Where a part lies in url_, so that a copy of the request reads its own text.
  struct Part {
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  static constexpr std::size_t kNoPath = std::string_view::npos;  // a URL without path reads "/"
  static constexpr unsigned kDefaultVersion = 11;

  Verb method_ = Verb::unknown;
  std::string method_text_;  // the method's text when it is not a known one
  std::string target_;
  unsigned version_ = kDefaultVersion;
  RequestFields fields_;
  std::string url_;
  Part path_;
  Part query_;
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

inline void Request::set_url(std::string url) {
  url_ = std::move(url);
  std::string_view u = url_;
  std::size_t scheme_end = u.find("://");
  std::size_t start = scheme_end == std::string_view::npos ? 0 : u.find('/', scheme_end + 3);
  if (start == std::string_view::npos) {
    path_ = Part{kNoPath, 0};
  } else {
    // The path ends at the first "?" or "#" (one walk: find_first_of would search the set
    // once per byte).
    std::size_t end = start;
    while (end < u.size() && u[end] != '?' && u[end] != '#') ++end;
    path_ = Part{start, end - start};
  }
  std::size_t q = u.find('?');
  if (q == std::string_view::npos) {
    query_ = Part{};
  } else {
    query_ = Part{q + 1, std::min(u.find('#', q + 1), u.size()) - (q + 1)};
  }
}

inline std::string_view Request::path() const {
  if (path_.begin == kNoPath) return "/";
  return std::string_view(url_).substr(path_.begin, path_.size);
}

inline std::string_view Request::query() const {
  return std::string_view(url_).substr(query_.begin, query_.size);
}

}  // namespace quernix::http
