#include "web/html.hpp"

#include <algorithm>

namespace quernix::web {

namespace {

// The entity that stands for a byte, or nothing for a byte that stays as it is.
constexpr std::string_view entity_of(char c) {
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

}  // namespace

char* write_html_escaped(char* out, std::string_view text) {
  for (char c : text) {
    std::string_view entity = entity_of(c);
    if (entity.empty()) {
      *out++ = c;
    } else {
      out = std::copy(entity.begin(), entity.end(), out);
    }
  }
  return out;
}

std::size_t html_escaped_size(std::string_view text) {
  std::size_t size = 0;
  for (char c : text) {
    std::string_view entity = entity_of(c);
    size += entity.empty() ? 1 : entity.size();
  }
  return size;
}

std::string html_escape(std::string_view text) {
  std::string out(text.size() * HTML_ESCAPE_MAX_GROWTH, '\0');
  out.resize(static_cast<std::size_t>(write_html_escaped(out.data(), text) - out.data()));
  return out;
}

}  // namespace quernix::web
