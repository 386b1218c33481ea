/*
 * Parses absolute URLs into their parts, following the basic parser of the WHATWG URL standard
 * without a base, and writes them back as text. parse_url trims and cleans the input, then a
 * Parser reads the scheme and hands a position on from authority to path, query and fragment. Each
 * stage appends its encoded text to the one Url that the parser holds. The scheme sets two flags
 * first, because separators, encode sets and host rules depend on them. The first failure ends the
 * parse with a constant message.
 */
#include "web/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

namespace quernix::web {
namespace {

constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainCharacter = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";

// A set of bytes: the percent-encode sets and the forbidden host and domain code points.
class ByteSet {
 public:
  // Returns an enlarged copy and leaves this set as it is, so the constants below can be built
  // from one another at compile time.
  constexpr ByteSet with(std::string_view bytes) const {
    ByteSet out = *this;
    for (char c : bytes) out.add(static_cast<unsigned char>(c));
    return out;
  }
  constexpr ByteSet with_range(unsigned first, unsigned last) const {
    ByteSet out = *this;
    for (unsigned c = first; c <= last; ++c) out.add(c);
    return out;
  }
  // The top two bits of the byte choose one of four words and the low six a bit in it: "%" is
  // 0x25, so word 0, bit 37.
  constexpr bool has(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  constexpr void add(unsigned c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  std::array<std::uint64_t, 4> bits_{};
};

// Every byte of a non-ASCII character is in the C0 control set, so encoding bytes gives the
// UTF-8 percent-encoding of the characters.
constexpr ByteSet kC0ControlSet = ByteSet().with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
constexpr ByteSet kPathSet = kQuerySet.with("?`{}");
// With ":" and "@" encoded in user names and passwords, the plain ones that href writes around
// them remain the only separators.
constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]^|");
// NUL comes in through with_range because a string_view made from a literal ends at the first NUL.
constexpr ByteSet kForbiddenHost = ByteSet().with_range(0x00, 0x00).with("\t\n\r #/:<>?@[\\]^|");
// A domain is checked after percent-decoding, so a "%" still present there is a literal one and is
// refused.
constexpr ByteSet kForbiddenDomain =
    kForbiddenHost.with_range(0x00, 0x1F).with_range(0x7F, 0x7F).with("%");

constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

constexpr int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void lowercase(std::string& s) {
  for (char& c : s) c = to_lower(c);
}

// Only a is lowered, so b has to be given in lowercase.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == y; });
}

// Appends in, percent-encoding the bytes of set; runs of plain bytes are copied at once.
void append_encoded(std::string& out, std::string_view in, const ByteSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    // None of the sets passed in contains "%", so escapes already present in the input are kept
    // and not encoded a second time.
    if (!set.has(c)) continue;
    out.append(in, run, i - run);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 3);
    run = i + 1;
  }
  out.append(in, run, in.size() - run);
}

void percent_decode(std::string_view in, std::string& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The bound holds just when two more characters follow the "%"; a cut-off or malformed escape
    // is copied as it stands.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) {
  // Paths are not decoded, so an escaped dot has to be recognised in its escaped form.
  return s == "." || iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// ---- IPv4 ----

constexpr std::uint64_t kIpv4Overflow = std::uint64_t{1} << 32;

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix); values
// beyond 2^32 saturate there, which every caller treats as too large.
bool parse_ipv4_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // No digits need to follow a prefix, so "0x" is 0, while "08" fails because 8 is not an octal
  // digit.
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return false;
    // Capping after each digit keeps the product at 2^36 or less, so input of any length cannot
    // wrap the 64 bits.
    value = std::min(value * radix + static_cast<unsigned>(digit), kIpv4Overflow);
  }
  out = value;
  return true;
}

bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  std::uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view s, std::uint32_t& out) {
  if (s.size() > 1 && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    std::size_t dot = s.find('.');
    // The count is tested first, as a fifth number would be written past the array.
    if (count == 4 || !parse_ipv4_number(s.substr(0, dot), numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  std::uint64_t value = numbers[count - 1];
  if (value >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  out = static_cast<std::uint32_t>(value);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

bool parse_ipv6(std::string_view s, Ipv6& address) {
  address.fill(0);
  // Reading past the end gives NUL, so looking ahead needs no bounds check; eof tells that NUL
  // from one in the input.
  const auto at = [s](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  const auto eof = [s](std::size_t i) { return i >= s.size(); };
  int piece = 0;
  // The index of the piece after "::", or -1 until one is seen. The "::" itself takes one piece,
  // which stays zero, so eight written pieces leave no room for it.
  int compress = -1;
  std::size_t p = 0;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (!eof(p)) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      // The first colon of a "::" was consumed with the piece before it, so a colon here is the
      // second. Another "::" would make the lengths of the gaps ambiguous.
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof(p) && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof(p)) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return false;
      // The digits just read as hexadecimal belong to the first decimal number, so the position
      // goes back to read them again.
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (!eof(p)) {
        int v4 = -1;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return false;
          ++p;
        }
        if (eof(p) || !is_digit(at(p))) return false;
        while (!eof(p) && is_digit(at(p))) {
          int digit = at(p) - '0';
          if (v4 == -1) {
            v4 = digit;
          } else if (v4 == 0) {
            return false;
          } else {
            v4 = v4 * 10 + digit;
          }
          if (v4 > 255) return false;
          ++p;
        }
        // Two decimal numbers make one piece, high byte first: 192 and then 168 give 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (!eof(p) && at(p) == ':') {
      ++p;
      // A single colon cannot end the address. In "1::" the second colon is still unread here, so
      // that form passes.
      if (eof(p)) return false;
    } else if (!eof(p)) {
      return false;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, and brings zeros into their
    // places: "1::2" is read as 1, 0, 2, and the 2 is swapped from index 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const Ipv6& address, std::string& out) {
  // The first longest run of two or more zero pieces is written "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After another piece one colon is already written, so one more completes the "::"; at the
      // start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (address[i] >> shift) & 15;
      // Drops leading zeros but keeps the last digit, so a zero piece outside the compressed run
      // is written as "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- Domains ----

const UIDNA* uts46() {
  // Opened on first use and kept until the program ends. A failed opening is kept as null too, and
  // every later conversion then fails.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return idna;
}

bool has_punycode_label(std::string_view domain) {
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t dot = std::min(domain.find('.', start), domain.size());
    if (dot - start >= 4 && iequals(domain.substr(start, 4), "xn--")) return true;
    start = dot + 1;
  }
  return false;
}

// UTS #46 ToASCII, non-transitional, checking bidi rules and joiners but neither hyphens nor
// DNS lengths, without the STD3 rules.
bool uts46_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // The limit keeps the input length and the first buffer, twice that length plus 16, within the
  // 32-bit lengths that ICU takes.
  if (idna == nullptr || domain.size() > INT32_MAX / 8) return false;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  out.resize(domain.size() * 2 + 16);
  // On overflow ICU returns the length it needs, so a single retry with a buffer of that size is
  // enough.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

// A step of the parser: nothing, or the message of the failure that stopped it.
using Step = util::Result<void, std::string_view>;

// The host parser; out receives the serialised host.
Step parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    Ipv6 address;
    if (input.size() < 2 || input.back() != ']' ||
        !parse_ipv6(input.substr(1, input.size() - 2), address))
      return kInvalidIpv6;
    serialize_ipv6(address, out);
    return {};
  }
  // An opaque host, that of a non-special scheme, is neither decoded nor lowercased: "%41" stays
  // as written, while a space is refused.
  if (opaque) {
    for (char c : input)
      if (kForbiddenHost.has(static_cast<unsigned char>(c))) return kInvalidDomainCharacter;
    append_encoded(out, input, kC0ControlSet);
    return {};
  }
  if (input.find('%') == std::string_view::npos) {
    out.assign(input);
  } else {
    percent_decode(input, out);
  }
  bool ascii = std::all_of(out.begin(), out.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII needs only lowercasing, but a label that starts with "xn--" has to go through the
  // converter to have its Punycode checked.
  if (ascii && !has_punycode_label(out)) {
    lowercase(out);
  } else {
    std::string converted;
    if (!uts46_to_ascii(out, converted)) return kInvalidIdn;
    // Mapping can remove characters, so a host made only of soft hyphens comes out empty although
    // the input was not.
    if (converted.empty()) return kEmptyHost;
    out = std::move(converted);
  }
  // This check has to follow decoding and mapping, since both can produce forbidden characters:
  // "a%2Fb" is "a/b" by now.
  for (char c : out)
    if (kForbiddenDomain.has(static_cast<unsigned char>(c))) return kInvalidDomainCharacter;
  if (ends_in_number(out)) {
    std::uint32_t address;
    if (!parse_ipv4(out, address)) return kInvalidIpv4;
    out.clear();
    serialize_ipv4(address, out);
  }
  return {};
}

// The basic URL parser's state machine without a base URL, each run of states that reads one
// component written as a scan over that component.
class Parser {
 public:
  explicit Parser(std::string_view input) : in_(input) {}

  Step parse();
  // Moves the result out, so it is meant to be called once, after parse has succeeded.
  Url take() { return std::move(url_); }

 private:
  bool at(std::size_t i, char c) const { return i < in_.size() && in_[i] == c; }
  bool any_slash(std::size_t i) const { return at(i, '/') || at(i, '\\'); }

  Step parse_file(std::size_t pos);
  Step parse_authority(std::size_t& pos);
  Step parse_port(std::string_view digits);
  void parse_path_start(std::size_t pos);
  void parse_path(std::size_t pos);
  void parse_opaque_path(std::size_t pos);
  void parse_query(std::size_t pos);
  void parse_fragment(std::size_t pos);
  void push_segment(std::string_view raw);
  void shorten_path();

  // A view of the caller's text, which must outlive the parser.
  std::string_view in_;
  Url url_;
  bool special_ = false;
  bool file_ = false;
  // The number of segments in url_.path. push_segment and shorten_path keep it in step with the
  // text, and the drive-letter rules depend on it.
  std::size_t segments_ = 0;
};

Step Parser::parse() {
  const std::size_t n = in_.size();
  if (n == 0 || !is_alpha(in_[0])) return kRelativeWithoutBase;
  std::size_t colon = 1;
  while (colon < n && (is_alpha(in_[colon]) || is_digit(in_[colon]) || in_[colon] == '+' ||
                       in_[colon] == '-' || in_[colon] == '.'))
    ++colon;
  if (colon == n || in_[colon] != ':') return kRelativeWithoutBase;
  url_.scheme.assign(in_.substr(0, colon));
  lowercase(url_.scheme);
  special_ = is_special_scheme(url_.scheme);
  file_ = url_.scheme == "file";
  std::size_t pos = colon + 1;

  if (file_) return parse_file(pos);
  if (special_) {
    while (any_slash(pos)) ++pos;
    if (Step step = parse_authority(pos); !step) return step;
    parse_path_start(pos);
    return {};
  }
  // For other schemes "//" starts an authority, a single "/" starts a path, and anything else, as
  // in "mailto:x", is an opaque path.
  if (at(pos, '/') && at(pos + 1, '/')) {
    pos += 2;
    if (Step step = parse_authority(pos); !step) return step;
    parse_path_start(pos);
  } else if (at(pos, '/')) {
    parse_path(pos + 1);
  } else {
    parse_opaque_path(pos);
  }
  return {};
}

Step Parser::parse_file(std::size_t pos) {
  // A file URL has a host even when it is empty, which makes href write the "//" before the path.
  url_.host.emplace();
  if (any_slash(pos)) {
    ++pos;
    if (any_slash(pos)) {
      ++pos;
      std::size_t end = pos;
      while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' &&
             in_[end] != '#')
        ++end;
      std::string_view host = in_.substr(pos, end - pos);
      // A drive letter where the host would be is the first path segment.
      if (is_windows_drive_letter(host)) {
        parse_path(pos);
        return {};
      }
      if (!host.empty()) {
        if (Step step = parse_host(host, false, *url_.host); !step) return step;
        if (*url_.host == "localhost") url_.host->clear();
      }
      parse_path_start(end);
      return {};
    }
  }
  parse_path(pos);
  return {};
}

// Reads user name, password, host and port, and moves pos to the delimiter that ended them, where
// the caller goes on with the path.
Step Parser::parse_authority(std::size_t& pos) {
  std::size_t end = pos;
  while (end < in_.size()) {
    char c = in_[end];
    if (c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) break;
    ++end;
  }
  std::string_view authority = in_.substr(pos, end - pos);
  pos = end;

  // Everything before the last "@" is userinfo; its first ":" starts the password.
  std::string_view host_port = authority;
  if (std::size_t at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at_sign);
    std::size_t colon = userinfo.find(':');
    // An earlier "@" is encoded as part of the userinfo: "a@b@host" gives the user name "a%40b".
    append_encoded(url_.username, userinfo.substr(0, colon), kUserinfoSet);
    if (colon != std::string_view::npos)
      append_encoded(url_.password, userinfo.substr(colon + 1), kUserinfoSet);
    host_port = authority.substr(at_sign + 1);
    if (host_port.empty()) return kEmptyHost;
  }

  // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" the port colon is the one
  // at index 5.
  std::size_t colon = std::string_view::npos;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    char c = host_port[i];
    if (c == ':' && !inside_brackets) {
      colon = i;
      break;
    }
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
  }
  std::string_view host = host_port.substr(0, colon);
  if (host.empty() && (special_ || colon != std::string_view::npos)) return kEmptyHost;
  if (Step step = parse_host(host, !special_, url_.host.emplace()); !step) return step;
  if (colon != std::string_view::npos) return parse_port(host_port.substr(colon + 1));
  return {};
}

Step Parser::parse_port(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return kInvalidPort;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value at 65535 or less before the next multiplication, so it
    // cannot overflow; extra leading zeros are accepted.
    if (value > 65535) return kInvalidPort;
  }
  if (digits.empty()) return {};
  // A default port is not stored, so ":443" on https leaves port empty. For a scheme without a
  // default, the empty optional differs from every number and the port is kept.
  if (special_default_port(url_.scheme) != value) url_.port = static_cast<std::uint16_t>(value);
  return {};
}

void Parser::parse_path_start(std::size_t pos) {
  // A special URL gets at least the path "/", because parse_path pushes an empty segment even at
  // the end of the input. Other URLs may keep an empty path.
  if (special_) {
    if (any_slash(pos)) ++pos;
    parse_path(pos);
    return;
  }
  if (pos >= in_.size()) return;
  if (in_[pos] == '?') return parse_query(pos + 1);
  if (in_[pos] == '#') return parse_fragment(pos + 1);
  if (in_[pos] == '/') ++pos;
  parse_path(pos);
}

void Parser::parse_path(std::size_t pos) {
  url_.path.reserve(in_.size() - pos + 1);
  std::size_t start = pos;
  for (std::size_t i = pos;; ++i) {
    // The end of the input acts as one more delimiter, so the last segment is handled like the
    // others.
    const bool eof = i >= in_.size();
    const char c = eof ? '\0' : in_[i];
    const bool separator = !eof && (c == '/' || (special_ && c == '\\'));
    if (!eof && !separator && c != '?' && c != '#') continue;
    std::string_view segment = in_.substr(start, i - start);
    // A final dot segment leaves an empty segment behind to keep the closing slash: "/a/b/.."
    // becomes "/a/", while "/a/../b" becomes "/b".
    if (is_double_dot(segment)) {
      shorten_path();
      if (!separator) push_segment({});
    } else if (is_single_dot(segment)) {
      if (!separator) push_segment({});
    } else {
      push_segment(segment);
    }
    if (eof) return;
    if (c == '?') return parse_query(i + 1);
    if (c == '#') return parse_fragment(i + 1);
    start = i + 1;
  }
}

void Parser::push_segment(std::string_view raw) {
  url_.path += '/';
  // The first segment "C|" of a file URL is stored as "C:", the one form that shorten_path looks
  // for.
  if (file_ && segments_ == 0 && is_windows_drive_letter(raw)) {
    url_.path += raw[0];
    url_.path += ':';
  } else {
    append_encoded(url_.path, raw, kPathSet);
  }
  ++segments_;
}

void Parser::shorten_path() {
  if (segments_ == 0) return;
  const std::string& path = url_.path;
  // A file URL keeps its drive letter.
  if (file_ && segments_ == 1 && path.size() == 3 && is_alpha(path[1]) && path[2] == ':') return;
  // A stored segment has no "/" inside it, so cutting at the last one removes exactly one segment.
  url_.path.erase(path.rfind('/'));
  --segments_;
}

// The path stays one string: dots and slashes have no special meaning in it, and spaces are kept
// because only control and non-ASCII bytes are encoded.
void Parser::parse_opaque_path(std::size_t pos) {
  url_.opaque_path = true;
  std::size_t end = pos;
  while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
  append_encoded(url_.path, in_.substr(pos, end - pos), kC0ControlSet);
  if (at(end, '?')) return parse_query(end + 1);
  if (at(end, '#')) return parse_fragment(end + 1);
}

void Parser::parse_query(std::size_t pos) {
  std::size_t hash = std::min(in_.find('#', pos), in_.size());
  // emplace makes the query present even when it is empty, so href keeps a lone "?". A further "?"
  // is part of the query.
  append_encoded(url_.query.emplace(), in_.substr(pos, hash - pos),
                 special_ ? kSpecialQuerySet : kQuerySet);
  if (hash < in_.size()) parse_fragment(hash + 1);
}

void Parser::parse_fragment(std::size_t pos) {
  // The fragment takes all the remaining text, later "#" characters included.
  append_encoded(url_.fragment.emplace(), in_.substr(pos), kFragmentSet);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> special_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

util::Result<Url, std::string> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere.
  std::size_t first = 0, last = input.size();
  while (first < last && static_cast<unsigned char>(input[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(input[last - 1]) <= 0x20) --last;
  input = input.substr(first, last - first);
  // Holds the text when tabs or newlines were removed. It is declared outside the block because
  // the parser keeps a view of it.
  std::string cleaned;
  if (std::any_of(input.begin(), input.end(), is_tab_or_newline)) {
    cleaned.reserve(input.size());
    for (char c : input)
      if (!is_tab_or_newline(c)) cleaned += c;
    input = cleaned;
  }

  Parser parser(input);
  if (Step step = parser.parse(); !step) return std::string(step.error());
  return parser.take();
}

std::string Url::href() const {
  std::string out;
  // The delimiters and the port take at most 13 characters, so the extra 16 let the string be
  // built without growing again.
  out.reserve(scheme.size() + username.size() + password.size() + path.size() +
              (host ? host->size() : 0) + (query ? query->size() : 0) +
              (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without the "/." the empty first segment would read as an authority.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

}  // namespace quernix::web
