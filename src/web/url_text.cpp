#include "web/url_text.hpp"

namespace quernix::web {

bool is_plain_path(std::string_view path) {
  std::size_t piece = 0;  // length of the piece since the last "/"
  bool dots = true;       // whether that piece is all dots so far
  for (char c : path) {
    if (c <= 0x20 || c >= 0x7F || c == '%') return false;
    if (c == '/') {
      if (dots && (piece == 1 || piece == 2)) return false;
      piece = 0;
      dots = true;
    } else {
      ++piece;
      dots = dots && c == '.';
    }
  }
  return !(dots && (piece == 1 || piece == 2));
}

UrlText locate_url(std::string text) {
  std::string_view u = text;
  std::size_t scheme_end = u.find("://");
  std::size_t from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t origin_size = u.find_first_of("/?#", from);
  if (origin_size == std::string_view::npos) origin_size = u.size();
  return locate_url(std::move(text), origin_size);
}

UrlText locate_url(std::string text, std::size_t origin_size) {
  UrlText url;
  url.text = std::move(text);
  std::string_view u = url.text;
  // One walk to the end of the path: find_first_of would search the set once per byte.
  std::size_t end = origin_size;
  while (end < u.size() && u[end] != '?' && u[end] != '#') ++end;
  url.path = {origin_size, end - origin_size};
  if (end < u.size() && u[end] == '?') {
    std::size_t query_end = u.find('#', end + 1);
    if (query_end == std::string_view::npos) query_end = u.size();
    url.query = {end + 1, query_end - (end + 1)};
  }
  url.plain_path = is_plain_path(u.substr(url.path.begin, url.path.size));
  return url;
}

}  // namespace quernix::web
