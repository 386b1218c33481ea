#include "handler/range.hpp"
#include "web/http_text.hpp"

#include <boost/beast/core/string.hpp>
#include <charconv>

namespace quernix::handler {

namespace {

using web::is_token;
using web::trim_ows;

bool is_vchar_text(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u == 0x7F) return false;
  }
  return true;
}

// One or more decimal digits that fit in 64 bits, and nothing else.
std::optional<std::uint64_t> parse_position(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<ByteRangeSpec> parse_spec(std::string_view s) {
  std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view before = s.substr(0, dash), after = s.substr(dash + 1);
  if (before.empty()) {
    auto count = parse_position(after);
    if (!count) return std::nullopt;
    return Last{*count};
  }
  auto first = parse_position(before);
  if (!first) return std::nullopt;
  if (after.empty()) return From{*first};
  auto last = parse_position(after);
  if (!last) return std::nullopt;
  return FromTo{*first, *last};
}

std::string text(std::uint64_t n) {
  return std::to_string(n);
}

}  // namespace

std::optional<RangeHeader> parse_range_header(std::string_view value) {
  value = trim_ows(value);
  std::size_t eq = value.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view unit = value.substr(0, eq), set = value.substr(eq + 1);
  if (!is_token(unit)) return std::nullopt;

  RangeHeader header;
  if (!boost::beast::iequals(unit, "bytes")) {
    if (!is_vchar_text(set)) return std::nullopt;
    header.bytes_unit = false;
    return header;
  }
  // Every element must parse, though only the first range is used.
  while (true) {
    std::size_t comma = set.find(',');
    std::string_view element = trim_ows(set.substr(0, comma));
    if (!element.empty()) {
      auto form = parse_spec(element);
      if (!form) return std::nullopt;
      if (!header.first) header.first = *form;
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  return header;
}

util::Result<ByteSpan, std::string> resolve_range(const ByteRangeSpec& form, std::uint64_t size) {
  if (const auto* r = std::get_if<FromTo>(&form)) {
    if (r->first >= size || r->last < r->first) {
      return "Invalid range(x=" + text(r->first) + ", y=" + text(r->last) + ")";
    }
    return ByteSpan{r->first, std::min(r->last, size - 1)};
  }
  if (const auto* r = std::get_if<From>(&form)) {
    if (r->first >= size) {
      return "Range::AllFrom to large (x=" + text(r->first) + "), Content-Length: " + text(size) +
             ")";
    }
    return ByteSpan{r->first, size - 1};
  }
  const auto& r = std::get<Last>(form);
  std::uint64_t length = std::min(r.count, size);
  if (length == 0) {
    // bytes=-0, or any suffix of an empty file: no byte to send.
    return "Suffix range selects no bytes (n=" + text(r.count) + ", Content-Length: " + text(size) +
           ")";
  }
  return ByteSpan{size - length, size - 1};
}

}  // namespace quernix::handler
