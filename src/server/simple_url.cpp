/*
 * Builds the serialised form of common URLs by checks on the text alone, giving nothing as soon as
 * a part might be rewritten by the general parser. The authority is split into host and port, and
 * the host must pass as an address or as a domain; the target is checked on its own and appended
 * unchanged. A refusal therefore means undecided, not invalid.
 */
#include "server/simple_url.hpp"

#include <cstdint>

#include "web/http_text.hpp"

namespace quernix::server {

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
  // The five-digit cap comes before the sum, so value stays at 99999 or less and cannot overflow.
  // "0" passes, while "080" and the empty string do not.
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
    // This also refuses a trailing dot: "example.com." leaves an empty last label.
    if (label.empty()) return false;
    for (char c : label) {
      char l = web::ascii_lower(c);
      if (!((l >= 'a' && l <= 'z') || is_digit(l) || l == '-')) return false;
    }
    if (label.size() >= 4 && web::ascii_lower(label[0]) == 'x' &&
        web::ascii_lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
      return false;
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The prefix alone is enough, so "0x7f" and even a bare "0x" are left to the general parser.
  bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
  return !all_digits(last) && !hex;
}

// Printable ASCII that neither the path nor the query set would percent-encode, and no "."
// or ".." segment (plain or encoded) that the parser would remove.
bool plain_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (char c : target) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
      case '"':
      case '#':
      case '<':
      case '>':
      case '`':
      case '{':
      case '}':
      case '\\':
      case '\'':
        return false;
      default:
        break;
    }
  }
  // Dot segments count only ahead of the query, so "/a?x=/../b" passes.
  std::string_view path = target.substr(0, target.find('?'));
  for (std::size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] == '%' && path[i + 1] == '2' && (path[i + 2] == 'e' || path[i + 2] == 'E')) {
      return false;
    }
  }
  for (std::size_t start = 1;;) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash - start);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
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
  for (char c : host) origin += web::ascii_lower(c);
  if (!port.empty()) {
    origin += ':';
    origin += port;
  }
  return origin;
}

bool simple_target(std::string_view target) {
  return plain_target(target);
}

std::optional<std::string> simple_url(std::string_view scheme, std::string_view authority,
                                      std::string_view target) {
  // Checked first, so a refused target costs no string.
  if (!plain_target(target)) return std::nullopt;
  auto url = simple_origin(scheme, authority);
  if (url) *url += target;
  return url;
}

}  // namespace quernix::server
