#pragma once

#include <string>
#include <string_view>

namespace quernix::web {

// The most characters one byte becomes in escaped text ("&quot;", "&#x27;").
inline constexpr std::size_t HTML_ESCAPE_MAX_GROWTH = 6;

// True for the bytes that html_escape replaces.
constexpr bool is_html_special(char c) {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// Writes the text with & < > " ' replaced by their entities, every other byte unchanged, at
// `out` (room for HTML_ESCAPE_MAX_GROWTH characters a byte) and returns the end.
char* write_html_escaped(char* out, std::string_view text);

// The number of characters write_html_escaped gives for the text.
std::size_t html_escaped_size(std::string_view text);

// The same as a string.
std::string html_escape(std::string_view text);

}  // namespace quernix::web
