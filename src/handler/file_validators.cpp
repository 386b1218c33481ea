/*
 * Builds a file's entity tag from its size and modification time and judges conditional header
 * values against it. The parsed tags are views into the header text, so that text must outlive
 * them. Both the single-tag parser and the "If-Match" list walk read through take_entity_tag,
 * which moves its view past what it has consumed.
 */
#include "handler/file_validators.hpp"

#include <charconv>

#include "web/http_date.hpp"
#include "web/http_text.hpp"

namespace quernix::handler {

namespace {

using web::is_ows;
using web::trim_ows;

void skip_ows(std::string_view& s) {
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
}

// Quotes, blanks, control characters and DEL end a tag, but a comma is allowed, so a list can't be
// split at commas before its tags are read.
bool is_etagc(char c) {
  auto u = static_cast<unsigned char>(c);
  return u == 0x21 || (u >= 0x23 && u <= 0x7E) || u >= 0x80;
}

// Reads one entity tag from the front of s.
std::optional<EntityTag> take_entity_tag(std::string_view& s) {
  EntityTag tag;
  if (s.starts_with("W/")) {
    tag.weak = true;
    s.remove_prefix(2);
  }
  if (!s.starts_with('"')) return std::nullopt;
  std::size_t end = 1;
  while (end < s.size() && is_etagc(s[end])) ++end;
  if (end >= s.size() || s[end] != '"') return std::nullopt;
  tag.opaque = s.substr(1, end - 1);
  s.remove_prefix(end + 1);
  return tag;
}

// Sixteen digits hold any 64-bit value, so the conversion can't run out of room.
char* put_hex(char* out, std::uint64_t value) {
  return std::to_chars(out, out + 16, value, 16).ptr;
}

}  // namespace

// At its longest the text takes 3 + 16 + 1 + 16 + 3 = 39 of the 48 characters. opaque() relies on
// exactly three characters before the opaque part and one after it.
FileTag::FileTag(std::uint64_t size, std::int64_t mtime) {
  char* out = text_;
  *out++ = 'W';
  *out++ = '/';
  *out++ = '"';
  out = put_hex(out, size);
  *out++ = '-';
  out = put_hex(out, static_cast<std::uint64_t>(mtime));
  *out++ = '.';
  *out++ = '0';
  *out++ = '"';
  size_ = static_cast<std::size_t>(out - text_);
}

std::string format_entity_tag(EntityTag tag) {
  std::string out = tag.weak ? "W/\"" : "\"";
  out += tag.opaque;
  out += '"';
  return out;
}

std::optional<EntityTag> parse_entity_tag(std::string_view text) {
  text = trim_ows(text);
  auto tag = take_entity_tag(text);
  if (!tag || !text.empty()) return std::nullopt;
  return tag;
}

bool strong_match(EntityTag a, EntityTag b) {
  return !a.weak && !b.weak && a.opaque == b.opaque;
}

bool weak_match(EntityTag a, EntityTag b) {
  return a.opaque == b.opaque;
}

bool if_match_passes(std::string_view value, EntityTag current) {
  value = trim_ows(value);
  if (value == "*") return true;
  // A comma-separated list of tags; empty elements are allowed and skipped.
  bool matched = false;
  while (true) {
    skip_ows(value);
    if (value.empty()) break;
    if (value.front() == ',') {
      value.remove_prefix(1);
      continue;
    }
    auto tag = take_entity_tag(value);
    // This holds even when an earlier tag was read and did not match.
    if (!tag) return true;  // malformed: as if the header were absent
    matched = matched || strong_match(*tag, current);
    skip_ows(value);
    if (!value.empty() && value.front() != ',') return true;
  }
  return matched;
}

bool if_range_passes(std::string_view value, EntityTag current, std::int64_t mtime) {
  value = trim_ows(value);
  // Weak comparison is needed here, since FileTag's tags are weak and would never match strongly.
  if (auto tag = parse_entity_tag(value)) return weak_match(*tag, current);
  if (auto date = web::parse_http_date(value)) return *date >= mtime;
  return false;
}

bool not_modified_since(std::string_view value, std::int64_t mtime) {
  auto date = web::parse_http_date(trim_ows(value));
  return date && mtime <= *date;
}

}  // namespace quernix::handler
