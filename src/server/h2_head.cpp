#include "server/h2_head.hpp"

#include "server/response_head.hpp"

#include <array>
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

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void H2Head::make(const http::Response& response, bool head_request, std::string_view date) {
  text_.clear();
  fields_.clear();
  const http::ResponseFields& own = response.headers;
  bool has_body = response.body.present();
  bool has_date = false;
  bool has_type = false;
  std::size_t names = 0;
  std::size_t count = 0;
  for (const auto& field : own) {
    if (field.name() == http::Field::date) has_date = true;
    if (field.name() == http::Field::content_type) has_type = true;
    names += field.name_string().size();
    ++count;
  }
  const std::optional<std::uint64_t>& announced = response.content_length;
  has_body_ = has_body && !head_request && !bodiless_status(response.status);

  // The status and the length as digits, the names in lower case; the added fields' names
  // and values are constants or the caller's.
  text_.reserve(3 + 20 + names);
  fields_.reserve(count + 5);
  char digits[24];
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, http::status_code(response.status));
  (void)ec;
  add(":status", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  std::string_view length;
  if (announced) {
    auto [length_end, length_ec] = std::to_chars(digits, digits + sizeof digits, *announced);
    (void)length_ec;
    length = std::string_view(digits, static_cast<std::size_t>(length_end - digits));
  } else if (!has_body && response.status != http::Status::not_modified) {
    length = "0";
  }

  // The announced length goes with the media type, or ahead of the fields without one, as
  // over HTTP/1.1.
  bool length_pending = announced.has_value();
  if (length_pending && !has_type) {
    add("content-length", length);
    length_pending = false;
  }
  for (const auto& field : own) {
    if (connection_field(field) || field.name() == http::Field::content_length) continue;
    std::size_t at = text_.size();
    text_.append(field.name_string());
    for (std::size_t i = at; i < text_.size(); ++i) text_[i] = lower(text_[i]);
    fields_.push_back(
        nghttp2_nv{reinterpret_cast<std::uint8_t*>(text_.data() + at),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.value().data())),
                   field.name_string().size(), field.value().size(), NGHTTP2_NV_FLAG_NONE});
    if (field.name() == http::Field::content_type && length_pending) {
      add("content-length", length);
      length_pending = false;
    }
  }
  if (!has_date) add("date", date);
  if (has_body && !has_type) add("content-type", "text/plain");
  if (!announced && !length.empty()) add("content-length", length);
}

// Copies `value` into text_ unless it is a constant or outlives the head (the caller's date,
// the response's own texts); the status and length digits are copied.
void H2Head::add(std::string_view name, std::string_view value) {
  std::string_view kept = value;
  if (name == ":status" || name == "content-length") {
    std::size_t at = text_.size();
    text_.append(value);
    kept = std::string_view(text_.data() + at, value.size());
  }
  fields_.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                               reinterpret_cast<std::uint8_t*>(const_cast<char*>(kept.data())),
                               name.size(), kept.size(), NGHTTP2_NV_FLAG_NONE});
}

}  // namespace quernix::server
