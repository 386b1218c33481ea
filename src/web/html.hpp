#pragma once

#include <string>
#include <string_view>

#include "util/text_sink.hpp"

namespace quernix::web {

// The most characters one byte becomes in escaped text ("&quot;", "&#x27;").
inline constexpr std::size_t kHtmlEscapeMaxGrowth = 6;

// True for the bytes that html_escape replaces.
constexpr bool is_html_special(char c) {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// The entity that stands for a byte, or nothing for a byte that stays as it is.
constexpr std::string_view html_entity_of(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#x27;";
    default:
      return {};
  }
}

// Gives the sink the text with & < > " ' replaced by their entities, every other byte
// unchanged: at most kHtmlEscapeMaxGrowth characters a byte.
template <util::TextSink Sink>
void put_html_escaped(Sink& sink, std::string_view text) {
  for (char c : text) {
    std::string_view entity = html_entity_of(c);
    if (entity.empty()) {
      sink.put(c);
    } else {
      sink.put(entity);
    }
  }
}

// The same as a string.
std::string html_escape(std::string_view text);

}  // namespace quernix::web
