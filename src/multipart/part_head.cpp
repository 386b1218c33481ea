#include "multipart/part_head.hpp"

#include "multipart/disposition.hpp"
#include "multipart/header_params.hpp"
#include "web/http_text.hpp"

namespace quernix::multipart {

namespace {

using web::is_ows;
using web::is_token;  // a header name is a token
constexpr auto trim = web::trim_ows;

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
