#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quernix::server {

// The serialised URL scheme://authority+target, built without the general URL parser, when
// every part is already in the form that the parser would give back: a plain host name or
// dotted-quad address, an optional port, and a target of plain printable characters without
// dot segments. Nothing when the general parser is needed; the result, when there is one, is
// the same text the parser serialises.
std::optional<std::string> simple_url(std::string_view scheme, std::string_view authority,
                                      std::string_view target);

// The two halves of simple_url: the serialised scheme://host[:port] of a plain authority, and
// whether a target is plain enough to follow it unchanged.
std::optional<std::string> simple_origin(std::string_view scheme, std::string_view authority);
bool simple_target(std::string_view target);

}  // namespace quernix::server
