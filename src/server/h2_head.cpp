#include "server/h2_head.hpp"

#include "server/response_head.hpp"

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

  // Room for the status, one length and the lower-case names, so that the text never moves.
  text_.reserve(2 * kNumberRoom + names);
  fields_.reserve(count + 5);
  add_number(":status", http::status_code(response.status));
  // The announced length goes with the media type, or ahead of the fields without one, as
  // over HTTP/1.1.
  bool length_pending = announced.has_value();
  if (length_pending && !has_type) {
    add_number("content-length", *announced);
    length_pending = false;
  }
  for (const auto& field : own) {
    if (connection_field(field) || field.name() == http::Field::content_length) continue;
    std::size_t at = text_.size();
    text_.append(field.name_string());
    for (std::size_t i = at; i < text_.size(); ++i) text_[i] = lower(text_[i]);
    add(std::string_view(text_.data() + at, field.name_string().size()), field.value());
    if (field.name() == http::Field::content_type && length_pending) {
      add_number("content-length", *announced);
      length_pending = false;
    }
  }
  if (!has_date) add("date", date);
  if (has_body && !has_type) add("content-type", "text/plain");
  if (!announced && !has_body && response.status != http::Status::not_modified) {
    add_number("content-length", 0);
  }
}

void H2Head::add(std::string_view name, std::string_view value) {
  fields_.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                               reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())),
                               name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
}

void H2Head::add_number(std::string_view name, std::uint64_t value) {
  std::size_t at = text_.size();
  text_.resize(at + kNumberRoom);
  char* end = std::to_chars(text_.data() + at, text_.data() + text_.size(), value).ptr;
  text_.resize(static_cast<std::size_t>(end - text_.data()));
  add(name, std::string_view(text_.data() + at, text_.size() - at));
}

}  // namespace quernix::server
