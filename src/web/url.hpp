#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quernix::web {

// An absolute URL as the WHATWG URL Standard's basic parser produces it, each component
// already in its serialised form.
struct Url {
  std::string scheme;  // lowercase, without ":"
  std::string username, password;
  std::optional<std::string> host;    // serialised host (IPv6 in brackets); absent for no-host URLs
  std::optional<std::uint16_t> port;  // absent when default or not given
  std::string path;                   // serialised path (opaque path text when opaque_path)
  bool opaque_path = false;           // the cannot-be-a-base kind
  std::optional<std::string> query, fragment;  // without "?" / "#"

  // The URL serialiser's output.
  std::string href() const;
};

// Parses an absolute URL (there is no base URL): the URL, or the reason why the text is not an
// absolute URL, one of the messages
// "relative URL without a base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "invalid international domain name".
util::Result<Url, std::string> parse_url(std::string_view input);

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);

// The default port of a special scheme; absent for file and for non-special schemes.
std::optional<std::uint16_t> special_default_port(std::string_view scheme);

}  // namespace quernix::web
