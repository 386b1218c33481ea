#include "multipart/part_head.hpp"

#include "multipart/disposition.hpp"
#include "multipart/header_params.hpp"

namespace quernix::multipart {

namespace {

bool is_ows(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

// A header name is a token: visible ASCII without separators.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c <= ' ' || c >= 0x7F ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

const std::string* PartHead::find(std::string_view header_name) const {
  for (const Header& h : headers) {
    if (iequals(h.name, header_name)) return &h.value;
  }
  return nullptr;
}

bool add_header_line(PartHead& head, std::string_view line) {
  if (!line.empty() && is_ows(line.front())) {
    if (head.headers.empty()) return false;
    std::string_view more = trim(line);
    std::string& value = head.headers.back().value;
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value += more;
    }
    return true;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  head.headers.push_back(
      Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  return true;
}

bool apply_disposition(PartHead& head) {
  const std::string* value = head.find("Content-Disposition");
  if (!value) return true;
  auto disposition = parse_disposition(*value);
  if (!disposition) return false;
  head.name = std::move(disposition->name);
  head.filename = std::move(disposition->filename);
  return true;
}

}  // namespace quernix::multipart
