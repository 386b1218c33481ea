#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/url_text.hpp"

namespace quernix::web {

// The URL of a request whose target is in origin form ("/..."): scheme://authority+target as
// the URL parser serialises it, with its parts located; nothing when that text is not an
// absolute URL with a host. Plain parts (see simple_origin and simple_url) skip the parser.
//
// `origin`, when given, is simple_origin(scheme, authority) as an earlier call formed it: the
// requests of one connection usually name the same host, whose check need not run again.
// `storage`, when given, is where a plain URL is written (the last URL's, for one).
std::optional<UrlText> form_request_url(std::string_view scheme, std::string_view authority,
                                        std::string_view target,
                                        const std::string* origin = nullptr,
                                        std::string storage = {});

// The URL that a text parses as, serialised and located; nothing when the text is not an
// absolute URL with a host.
std::optional<UrlText> parse_url_text(std::string_view text);

// The parser's shortcut. The serialised scheme://host[:port] of a plain authority, formed
// without the parser: a host name of letters, digits and hyphens (no empty label, no A-label,
// a last label that is not a number) or a dotted quad without leading zeros, and an optional
// port without leading zeros. The host is lowercased and a default port left out, as the
// parser does. Nothing when the parser is needed.
std::optional<std::string> simple_origin(std::string_view scheme, std::string_view authority);

// The whole request URL through the shortcut alone: when the authority is plain and the target
// is a path of printable characters that neither the path nor the query set would encode,
// without "." or ".." segments (plain or encoded). It is then the parser's text, parts and
// all; nothing when the parser is needed.
std::optional<UrlText> simple_url(std::string_view scheme, std::string_view authority,
                                  std::string_view target);

}  // namespace quernix::web
