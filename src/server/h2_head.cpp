/*
 * Builds the header list of an HTTP/2 answer as nghttp2 entries that only point at their bytes:
 * literals, the response's fields, the date passed in, and a text buffer for numbers and lowered
 * names. Each make() empties the list and the buffer, then puts :status first, because HTTP/2
 * wants pseudo-headers ahead of the other fields. The response, the date and this object must
 * therefore stay unchanged while the entries are in use.
 */
#include "server/h2_head.hpp"

#include "server/response_head.hpp"
#include "web/http_text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

namespace quernix::server {

namespace {

// Fields of an HTTP/1.1 connection, which HTTP/2 forbids.
bool connection_field(const http::ResponseFields::Entry& field) {
  switch (field.name()) {
    case http::Field::connection:
    case http::Field::keep_alive:
    case http::Field::proxy_connection:
    case http::Field::transfer_encoding:
    case http::Field::upgrade:
      return true;
    default:
      return false;
  }
}

// The lower-case names of the fields answers carry, so that most names are neither copied
// nor lowered for each answer; empty for any other name.
std::string_view lower_name(http::Field name) {
  using F = http::Field;
  switch (name) {
    case F::accept_ranges:
      return "accept-ranges";
    case F::access_control_allow_headers:
      return "access-control-allow-headers";
    case F::access_control_allow_methods:
      return "access-control-allow-methods";
    case F::access_control_allow_origin:
      return "access-control-allow-origin";
    case F::allow:
      return "allow";
    case F::cache_control:
      return "cache-control";
    case F::content_disposition:
      return "content-disposition";
    case F::content_encoding:
      return "content-encoding";
    case F::content_range:
      return "content-range";
    case F::content_type:
      return "content-type";
    case F::date:
      return "date";
    case F::etag:
      return "etag";
    case F::last_modified:
      return "last-modified";
    case F::location:
      return "location";
    case F::vary:
      return "vary";
    case F::www_authenticate:
      return "www-authenticate";
    default:
      return {};
  }
}

}  // namespace

void H2Head::make(const http::Response& response, bool head_request, std::string_view date) {
  text_.clear();
  fields_.clear();
  const http::ResponseFields& own = response.headers;
  bool has_body = response.body.present();
  bool has_type = own.contains(http::Field::content_type);
  // Room for the status, one length and the names lowered here, so that the text never moves.
  std::size_t lowered = 0;
  // Skipped fields are counted too, so the sum may be too large but not too small.
  for (const auto& field : own) {
    if (lower_name(field.name()).empty()) lowered += field.name_string().size();
  }
  const std::optional<std::uint64_t>& announced = response.content_length;
  // Only the member heeds HEAD and bodiless statuses; the local has_body still picks the fields,
  // so a HEAD answer describes the body it leaves out.
  has_body_ = has_body && !head_request && !bodiless_status(response.status);

  // Two numbers suffice: the status and one length, announced or zero. A reallocation would leave
  // earlier entries pointing at freed memory.
  text_.reserve(2 * kNumberRoom + lowered);
  add_number(":status", http::status_code(response.status));
  // The announced length goes with the media type, or ahead of the fields without one, as
  // over HTTP/1.1.
  bool length_pending = announced.has_value();
  if (length_pending && !has_type) {
    add_number("content-length", *announced);
    length_pending = false;
  }
  bool has_date = false;
  for (const auto& field : own) {
    // The length comes from response.content_length alone, so a field of that name is dropped
    // rather than sent twice.
    if (connection_field(field) || field.name() == http::Field::content_length) continue;
    has_date = has_date || field.name() == http::Field::date;
    std::string_view name = lower_name(field.name());
    if (!name.empty()) {
      // The name is a lower-case literal, which nghttp2 may keep by pointer.
      add(name, field.value(), NGHTTP2_NV_FLAG_NO_COPY_NAME);
    } else {
      std::size_t at = text_.size();
      for (char c : field.name_string()) text_.push_back(web::ascii_lower(c));
      add(std::string_view(text_.data() + at, field.name_string().size()), field.value());
    }
    // Clearing the flag keeps a second content-type from adding the length again.
    if (field.name() == http::Field::content_type && length_pending) {
      add_number("content-length", *announced);
      length_pending = false;
    }
  }
  if (!has_date) add("date", date, NGHTTP2_NV_FLAG_NO_COPY_NAME);
  if (has_body && !has_type) add("content-type", "text/plain", NGHTTP2_NV_FLAG_NO_COPY_NAME);
  // An empty answer says so with a zero length; on a 304 that would describe the client's stored
  // copy as empty.
  if (!announced && !has_body && response.status != http::Status::not_modified) {
    add_number("content-length", 0);
  }
}

void H2Head::add(std::string_view name, std::string_view value, std::uint8_t flags) {
  // nghttp2_nv has non-const pointers even for input, hence the casts.
  fields_.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                               reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                               name.size(), value.size(), flags});
}

void H2Head::add_number(std::string_view name, std::uint64_t value) {
  char digits[kNumberRoom];
  char* end = std::to_chars(digits, digits + kNumberRoom, value).ptr;
  // The digits move from the local array to text_, which outlives this call: for 404 the entry
  // views the three characters starting at the old end.
  std::size_t at = text_.size();
  text_.append(digits, end);
  add(name, std::string_view(text_.data() + at, text_.size() - at), NGHTTP2_NV_FLAG_NO_COPY_NAME);
}

}  // namespace quernix::server
