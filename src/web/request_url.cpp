#include "web/request_url.hpp"

#include <array>
#include <cstdint>

#include "web/http_text.hpp"
#include "web/url.hpp"

namespace quernix::web {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A decimal number 0 to max without leading zeros, as the parser would write it back.
bool canonical_number(std::string_view s, std::uint32_t max) {
  if (!all_digits(s) || s.size() > 5 || (s.size() > 1 && s.front() == '0')) return false;
  std::uint32_t value = 0;
  for (char c : s) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value <= max;
}

bool dotted_quad(std::string_view host) {
  int parts = 0;
  for (std::size_t start = 0;; ++parts) {
    std::size_t dot = host.find('.', start);
    if (!canonical_number(host.substr(start, dot - start), 255)) return false;
    if (dot == std::string_view::npos) return parts == 3;
    start = dot + 1;
  }
}

// Labels of letters, digits and hyphens, none empty and none an A-label ("xn--"), whose last
// label is not numeric (which would make the host an IPv4 address).
bool plain_domain(std::string_view host) {
  std::string_view last;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    std::string_view label = host.substr(start, dot - start);
    if (label.empty()) return false;
    for (char c : label) {
      char l = ascii_lower(c);
      if (!((l >= 'a' && l <= 'z') || is_digit(l) || l == '-')) return false;
    }
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
  return !all_digits(last) && !hex;
}

// The bytes a plain target may hold: printable ASCII that neither the path nor the query set
// would percent-encode. A "%" may stand: the parser keeps percent-encoded bytes as they are.
constexpr std::array<bool, 256> kTargetBytes = [] {
  std::array<bool, 256> bytes{};
  for (int c = 0x21; c < 0x7F; ++c) bytes[c] = true;
  for (unsigned char c : std::string_view("\"#<>`{}\\'")) bytes[c] = false;
  return bytes;
}();

bool target_byte(char c) {
  return kTargetBytes[static_cast<unsigned char>(c)];
}

// What one walk over a target finds: whether the parser would give it back unchanged after the
// origin (plain bytes, no "." or ".." segment, plain or encoded, for it to remove), where its
// path ends, and whether that path is plain. The last is is_plain_path on a path already known
// to be printable and free of dot segments: it holds no "%".
struct TargetScan {
  bool plain = false;
  std::size_t path_end = 0;
  bool plain_path = false;
};

TargetScan scan_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return {};
  std::size_t i = 0;
  std::size_t segment = 0;  // length of the segment since the last "/"
  bool dots = true;         // whether that segment is all dots so far
  bool percent = false;
  for (; i < target.size(); ++i) {
    char c = target[i];
    if (!target_byte(c)) return {};
    if (c == '?') break;
    if (c == '/') {
      if (dots && (segment == 1 || segment == 2)) return {};
      segment = 0;
      dots = true;
      continue;
    }
    if (c == '%') {
      // "%2e" is a dot to the parser, which would take a segment holding it for a dot segment.
      if (i + 2 < target.size() && target[i + 1] == '2' && (target[i + 2] | 0x20) == 'e') {
        return {};
      }
      percent = true;
    }
    ++segment;
    dots = dots && c == '.';
  }
  if (dots && (segment == 1 || segment == 2)) return {};
  TargetScan scan{true, i, !percent};
  for (; i < target.size(); ++i) {
    if (!target_byte(target[i])) return {};
  }
  return scan;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

// A plain target below a plain origin: the parser would give back this very text.
UrlText joined(std::string_view origin, std::string_view target, const TargetScan& scan,
               std::string storage = {}) {
  UrlText url;
  url.text = std::move(storage);
  url.text.clear();
  url.text.reserve(origin.size() + target.size());
  url.text += origin;
  url.text += target;
  url.path = {origin.size(), scan.path_end};
  if (scan.path_end < target.size()) {
    url.query = {origin.size() + scan.path_end + 1, target.size() - scan.path_end - 1};
  }
  url.plain_path = scan.plain_path;
  return url;
}

}  // namespace

std::optional<std::string> simple_origin(std::string_view scheme, std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!canonical_number(port, 65535)) return std::nullopt;
    if (port == default_port(scheme)) port = {};
  }
  if (host.empty() || !(dotted_quad(host) || plain_domain(host))) return std::nullopt;

  std::string origin;
  origin.reserve(scheme.size() + 3 + authority.size());
  origin += scheme;
  origin += "://";
  for (char c : host) origin += ascii_lower(c);
  if (!port.empty()) {
    origin += ':';
    origin += port;
  }
  return origin;
}

std::optional<UrlText> simple_url(std::string_view scheme, std::string_view authority,
                                  std::string_view target) {
  TargetScan scan = scan_target(target);
  if (!scan.plain) return std::nullopt;
  auto origin = simple_origin(scheme, authority);
  if (!origin) return std::nullopt;
  return joined(*origin, target, scan);
}

std::optional<UrlText> parse_url_text(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed || !parsed->host) return std::nullopt;
  std::string href = parsed->href();
  // The serialisation ends with the path, "?" query and "#" fragment, in that order.
  std::size_t tail = parsed->path.size();
  if (parsed->query) tail += 1 + parsed->query->size();
  if (parsed->fragment) tail += 1 + parsed->fragment->size();
  std::size_t origin_size = href.size() - tail;
  return locate_url(std::move(href), origin_size);
}

std::optional<UrlText> form_request_url(std::string_view scheme, std::string_view authority,
                                        std::string_view target, const std::string* origin,
                                        std::string storage) {
  if (TargetScan scan = scan_target(target); scan.plain) {
    if (origin) return joined(*origin, target, scan, std::move(storage));
    if (auto formed = simple_origin(scheme, authority)) {
      return joined(*formed, target, scan, std::move(storage));
    }
  }
  std::string text;
  text.reserve(scheme.size() + 3 + authority.size() + target.size());
  text += scheme;
  text += "://";
  text += authority;
  text += target;
  return parse_url_text(text);
}

}  // namespace quernix::web
