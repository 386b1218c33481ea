#include "server/head_scan.hpp"

#include <array>
#include <bit>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <cstring>

namespace quernix::server {

namespace {

// The bytes of a method or a field name (tchar): visible ASCII but the separators.
constexpr std::array<bool, 256> kToken = [] {
  constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{}";
  std::array<bool, 256> token{};
  for (unsigned c = 0x21; c < 0x7F; ++c) {
    token[c] = kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
  }
  return token;
}();

bool is_token(char c) {
  return kToken[static_cast<unsigned char>(c)];
}

// The first byte from `p` on that is below `floor` or is DEL; bytes from 0x80 on pass. Looks
// at eight bytes at a time: a byte below the floor (values under 0x80 only) borrows into its
// top bit in `below`, DEL leaves a zero byte that does so in `del`, and the lowest byte
// flagged is the first one (a borrow only disturbs the bytes above it).
const char* skip_printable(const char* p, const char* end, unsigned char floor) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kTops = 0x8080808080808080;
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t below = (word - kOnes * floor) & ~word & kTops;
      std::uint64_t del_zero = word ^ (kOnes * 0x7F);
      std::uint64_t del = (del_zero - kOnes) & ~del_zero & kTops;
      if (std::uint64_t stop = below | del) return p + std::countr_zero(stop) / 8;
      p += 8;
    }
  }
  while (p != end) {
    auto c = static_cast<unsigned char>(*p);
    if (c < floor || c == 0x7F) break;
    ++p;
  }
  return p;
}

// The longest Content-Length read here: 19 digits never overflow 64 bits.
constexpr std::size_t kLongestLength = 19;

std::optional<std::uint64_t> digits_value(std::string_view text) {
  if (text.empty() || text.size() > kLongestLength) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Whether the bytes from `at` on are where `whole` starts.
bool starts(std::string_view rest, std::string_view whole) {
  return whole.substr(0, rest.size()) == rest.substr(0, whole.size());
}

}  // namespace

ScannedHead scan_common_head(std::string_view bytes, http::Request& request) {
  ScannedHead out;
  auto incomplete = [&out] {
    out.outcome = HeadScan::incomplete;
    return out;
  };
  const char* p = bytes.data();
  const char* const end = p + bytes.size();

  // method SP target SP HTTP/1.x CRLF
  const char* first = p;
  while (p != end && is_token(*p)) ++p;
  if (p == end) return incomplete();
  if (*p != ' ' || p == first) return out;
  std::string_view method(first, static_cast<std::size_t>(p - first));
  first = ++p;
  p = skip_printable(p, end, 0x21);
  if (p == end) return incomplete();
  if (*p != ' ' || p == first) return out;
  std::string_view target(first, static_cast<std::size_t>(p - first));
  ++p;
  constexpr std::string_view kHttp11 = "HTTP/1.1\r\n";
  constexpr std::string_view kHttp10 = "HTTP/1.0\r\n";
  std::string_view rest(p, static_cast<std::size_t>(end - p));
  if (rest.size() < kHttp11.size()) {
    return starts(rest, kHttp11) || starts(rest, kHttp10) ? incomplete() : out;
  }
  unsigned version;
  if (rest.starts_with(kHttp11)) {
    version = 11;
  } else if (rest.starts_with(kHttp10)) {
    version = 10;
  } else {
    return out;
  }
  p += kHttp11.size();

  request.clear_head();
  request.set_method(method);
  request.set_target(target);
  request.set_version(version);

  bool close = false;
  bool keep_alive = false;
  for (;;) {
    // The empty line, or: name ":" OWS value OWS CRLF, and no folded line after it.
    if (p == end) return incomplete();
    if (*p == '\r') {
      if (p + 1 == end) return incomplete();
      if (p[1] != '\n') return out;
      out.outcome = HeadScan::complete;
      out.size = static_cast<std::size_t>(p + 2 - bytes.data());
      out.keep_alive = version == 11 ? !close : keep_alive;
      return out;
    }
    first = p;
    while (p != end && is_token(*p)) ++p;
    if (p == end) return incomplete();
    if (*p != ':' || p == first) return out;
    std::string_view name(first, static_cast<std::size_t>(p - first));
    ++p;
    while (p != end && (*p == ' ' || *p == '\t')) ++p;
    first = p;
    for (p = skip_printable(p, end, 0x20); p != end && *p == '\t';) {
      p = skip_printable(p + 1, end, 0x20);
    }
    if (p == end) return incomplete();
    if (*p != '\r') return out;
    if (p + 1 == end) return incomplete();
    if (p[1] != '\n') return out;
    const char* last = p;
    while (last != first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    p += 2;
    if (p == end) return incomplete();
    if (*p == ' ' || *p == '\t') return out;
    std::string_view value(first, static_cast<std::size_t>(last - first));

    http::Field field = boost::beast::http::string_to_field(name);
    switch (field) {
      case http::Field::connection:
      case http::Field::proxy_connection:
        if (boost::beast::iequals(value, "close")) {
          close = true;
        } else if (boost::beast::iequals(value, "keep-alive")) {
          keep_alive = true;
        } else {
          return out;
        }
        break;
      case http::Field::content_length:
        if (out.content_length) return out;
        out.content_length = digits_value(value);
        if (!out.content_length) return out;
        break;
      case http::Field::transfer_encoding:
      case http::Field::upgrade:
        return out;
      default:
        break;
    }
    request.headers().add(field, name, value);
  }
}

}  // namespace quernix::server
