#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "http/message.hpp"

namespace quernix::server {

// Beast's parser of one request, with its checks and framing, writing the request line and
// the header fields into a request the caller keeps (so their storage serves the next request
// too), and the body's bytes into the room it is given. A chunked body's trailer fields are
// not kept.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // A head longer than this is refused.
  static constexpr std::size_t kHeaderLimit = 64 * 1024;

  // Clears the request's line and fields for this request's.
  explicit RequestParser(http::Request& request);

  // Where the body's next bytes go, until the room is full: with no room left, put() stops
  // with error::need_buffer.
  void body_room(std::span<char> room) { room_ = room; }
  // The room that body_room gave and the body has not filled.
  std::size_t room_left() const { return room_.size(); }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_text,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_text,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}
  // Copies what fits of a piece of the body into the room.
  std::size_t take(boost::beast::string_view body, boost::beast::error_code& ec);

  http::Request& request_;
  std::span<char> room_;
};

}  // namespace quernix::server
