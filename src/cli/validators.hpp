#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quernix::cli {

// Each validator gives the value it converted, or its refusal message; a validator that only
// tests its text gives nothing or the refusal.
template <typename T>
using Checked = util::Result<T, std::string>;
using Tested = util::Result<void, std::string>;

// A decimal integer from 0 to max with an optional leading "+". Refusals:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Checked<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

Checked<std::uint16_t> check_port(std::string_view text);
Checked<std::uint64_t> check_upload_size_limit(std::string_view text);
// As for the port, and "Not positive number" for 0.
Checked<std::uint8_t> check_threads(std::string_view text);

// Refused when the path's status (links followed) cannot be read or it is not a directory
// ("Not directory").
Tested check_directory(const std::string& path);
// Refused when the path's status cannot be read or it is not a regular file; not_regular is the
// refusal for the second case.
Tested check_regular_file(const std::string& path, std::string_view not_regular);

// The serialised URL when the text is an absolute, hierarchical URL with an explicit port or a
// scheme that has a default port.
Checked<std::string> check_redirect(std::string_view text);

// Accepts IPv4 dotted-decimal or IPv6 address text, else "invalid IP address syntax".
Tested check_ip(const std::string& text);

// Accepts "user:password" with both parts non-empty (the password may hold colons), else
// "no password found" or "no username found".
Tested check_auth(std::string_view text);

}  // namespace quernix::cli
