#include "web/html.hpp"

#include <algorithm>

namespace quernix::web {

namespace {

char* put(char* out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

}  // namespace

char* write_html_escaped(char* out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out = put(out, "&amp;");
        break;
      case '<':
        out = put(out, "&lt;");
        break;
      case '>':
        out = put(out, "&gt;");
        break;
      case '"':
        out = put(out, "&quot;");
        break;
      case '\'':
        out = put(out, "&#x27;");
        break;
      default:
        *out++ = c;
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out(text.size() * HTML_ESCAPE_MAX_GROWTH, '\0');
  out.resize(static_cast<std::size_t>(write_html_escaped(out.data(), text) - out.data()));
  return out;
}

}  // namespace quernix::web
