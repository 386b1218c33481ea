// Form-urlencoded query text, percent-decoding and UTF-8: decoded pairs are always UTF-8 and
// survive encoding and parsing again; the UTF-8 check agrees with a plain code-point decoder.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "util/utf8.hpp"
#include "web/percent.hpp"
#include "web/query.hpp"

namespace quernix::fuzz {
namespace {

// Decodes code point by code point: shortest form, no surrogates, nothing above U+10FFFF.
bool reference_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    std::size_t len = b(0) < 0x80       ? 1
                      : b(0) >> 5 == 6  ? 2
                      : b(0) >> 4 == 14 ? 3
                      : b(0) >> 3 == 30 ? 4
                                        : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? b(0) : b(0) & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((b(k) & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b(k) & 0x3F);
    }
    static constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Every byte but the unreserved ones as %XX, blanks as "+".
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

void check_utf8(std::string_view bytes) {
  bool valid = util::is_valid_utf8(bytes);
  check(valid == reference_valid_utf8(bytes), "is_valid_utf8 agrees with a code-point decoder",
        bytes);
  std::string lossy = util::to_utf8_lossy(bytes);
  check(util::is_valid_utf8(lossy) && reference_valid_utf8(lossy), "lossy output is UTF-8", bytes);
  if (valid) check(lossy == bytes, "valid UTF-8 passes through unchanged", bytes);
}

void check_percent(std::string_view text) {
  std::string decoded = web::percent_decode(text);
  check(decoded.size() <= text.size(), "decoding never grows the text", text);
  if (text.find('%') == std::string_view::npos)
    check(decoded == text, "no escape, no change", text);
  std::string encoded = form_encode(text);
  std::string spaced = encoded;
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  check(web::percent_decode(spaced) == text, "decode(encode(x)) == x", text);
}

void check_form(std::string_view text) {
  std::vector<web::QueryPair> pairs = web::parse_form_urlencoded(text);
  std::size_t pieces = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t amp = std::min(text.find('&', start), text.size());
    if (amp > start) ++pieces;
    start = amp + 1;
  }
  check(pairs.size() == pieces, "one pair per non-empty piece between '&'", text);

  std::string encoded;
  for (const auto& pair : pairs) {
    check(util::is_valid_utf8(pair.name) && util::is_valid_utf8(pair.value),
          "names and values are UTF-8", text);
    if (!encoded.empty()) encoded += '&';
    encoded += form_encode(pair.name) + "=" + form_encode(pair.value);
  }
  std::vector<web::QueryPair> again = web::parse_form_urlencoded(encoded);
  bool same = again.size() == pairs.size();
  for (std::size_t i = 0; same && i < pairs.size(); ++i) {
    same = again[i].name == pairs[i].name && again[i].value == pairs[i].value;
  }
  check(same, "encoded pairs parse back to the same pairs", text);
}

void run(Input input) {
  std::string_view text = input.rest();
  check_utf8(text);
  check_percent(text);
  check_form(text);
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
