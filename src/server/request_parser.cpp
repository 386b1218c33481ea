#include "server/request_parser.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <string_view>

namespace quernix::server {

namespace bhttp = boost::beast::http;

RequestParser::RequestParser(http::Request& request) : request_(request) {
  request_.clear_head();
  header_limit(kHeaderLimit);
  // A body is as long as its framing says; the stage that reads it sets its own limits.
  body_limit(boost::none);
}

void RequestParser::on_request_impl(bhttp::verb method, boost::beast::string_view method_text,
                                    boost::beast::string_view target, int version,
                                    boost::beast::error_code&) {
  if (method != bhttp::verb::unknown) {
    request_.set_method(method);
  } else {
    request_.set_method(std::string_view(method_text));
  }
  request_.set_target(target);
  request_.set_version(static_cast<unsigned>(version));
}

void RequestParser::on_field_impl(bhttp::field name, boost::beast::string_view name_text,
                                  boost::beast::string_view value, boost::beast::error_code&) {
  // The trailer of a chunked body is checked, not kept: the stages have read the head's
  // fields (and may hold views of them) by the time it comes.
  if (is_header_done()) return;
  request_.headers().add(name, name_text, value);
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body,
                                        boost::beast::error_code& ec) {
  return take(body, ec);
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              boost::beast::error_code& ec) {
  return take(body, ec);
}

std::size_t RequestParser::take(boost::beast::string_view body, boost::beast::error_code& ec) {
  std::size_t n = std::min(room_.size(), body.size());
  if (n > 0) std::memcpy(room_.data(), body.data(), n);
  room_ = room_.subspan(n);
  if (n < body.size()) ec = bhttp::error::need_buffer;
  return n;
}

}  // namespace quernix::server
