#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quernix::cli {

// A value converted by its validator, or the validator's refusal message.
template <typename T>
struct Checked {
  std::optional<T> value;
  std::string refusal;
};

// A decimal integer from 0 to max with an optional leading "+". Refusals:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Checked<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

Checked<std::uint16_t> check_port(std::string_view text);
Checked<std::uint64_t> check_upload_size_limit(std::string_view text);
// As for the port, and "Not positive number" for 0.
Checked<std::uint8_t> check_threads(std::string_view text);

// The refusal when the path's status (links followed) cannot be read or it is not a
// directory ("Not directory"); nullopt when it is one.
std::optional<std::string> check_directory(const std::string& path);
// The refusal when the path's status cannot be read or it is not a regular file;
// not_regular is the refusal for the second case.
std::optional<std::string> check_regular_file(const std::string& path,
                                              std::string_view not_regular);

// The serialised URL when the text is an absolute, hierarchical URL with an explicit port or a
// scheme that has a default port.
Checked<std::string> check_redirect(std::string_view text);

// nullopt for IPv4 dotted-decimal or IPv6 address text, else "invalid IP address syntax".
std::optional<std::string> check_ip(const std::string& text);

// nullopt for "user:password" with both parts non-empty (the password may hold colons),
// else "no password found" or "no username found".
std::optional<std::string> check_auth(std::string_view text);

}  // namespace quernix::cli
