#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace quernix::server {

// The header block of an answer over HTTP/2: ":status", then the fields that the same answer
// has over HTTP/1.1 (see complete_response), in the same order, with lower-case names and
// without the fields that belong to an HTTP/1.1 connection (Connection, Keep-Alive,
// Transfer-Encoding and the like). A body without announced length needs no framing: it
// ends with the stream.
class H2Head {
 public:
  H2Head() = default;
  // `head_request` for an answer to HEAD; `date` is the current HTTP date.
  H2Head(const http::Response& response, bool head_request, std::string_view date) {
    make(response, head_request, date);
  }
  // Makes the block for another answer in the same storage. The fields point into the
  // response's texts, and are valid while it is unchanged.
  void make(const http::Response& response, bool head_request, std::string_view date);
  H2Head(const H2Head&) = delete;
  H2Head& operator=(const H2Head&) = delete;

  // The fields as nghttp2 takes them. It copies them when the answer is submitted, but for
  // the names that are constants, which are marked as not to be copied.
  std::span<const nghttp2_nv> fields() const { return fields_; }
  // Whether DATA frames follow the head: not for HEAD, nor for a status without a body.
  bool has_body() const { return has_body_; }

 private:
  // The most digits a number takes.
  static constexpr std::size_t kNumberRoom = 20;

  // A field whose texts outlive the head: constants, the caller's date, the response's own.
  // `flags` marks a name that is a constant, which nghttp2 then does not copy.
  void add(std::string_view name, std::string_view value,
           std::uint8_t flags = NGHTTP2_NV_FLAG_NONE);
  // A field whose value is a number, written into text_.
  void add_number(std::string_view name, std::uint64_t value);

  // The texts the fields point into that the response does not hold: the status, the length
  // and the names lowered here. Reserved whole up front, so it never moves.
  std::string text_;
  std::vector<nghttp2_nv> fields_;
  bool has_body_ = false;
};

}  // namespace quernix::server
