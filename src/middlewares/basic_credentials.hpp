#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace quernix::middlewares {

// What a client sent in its "Authorization" header.
struct Credentials {
  std::string username;
  std::optional<std::string> password;  // absent when the decoded text has no ":"

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// The Basic credentials of a request. Empty unless it has exactly one "Authorization" field
// whose UTF-8 value is "Basic", one more character and valid base64 of UTF-8 text.
std::optional<Credentials> read_basic_credentials(const http::RequestFields& headers);

// The same for the value of one "Authorization" field.
std::optional<Credentials> parse_basic_credentials(std::string_view value);

}  // namespace quernix::middlewares
