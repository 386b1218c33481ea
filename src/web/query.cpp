/*
 * Cuts form-encoded text into names and values and decodes each only after the cuts, so an escaped
 * "&" or "=" stays part of its name or value.
 */
#include "web/query.hpp"

#include <algorithm>

#include "util/utf8.hpp"
#include "web/percent.hpp"

namespace quernix::web {

namespace {

std::string decode_component(std::string_view raw) {
  std::string spaced(raw);
  // Blanks are put in before the escapes are decoded, so that "%2B" still yields a real plus sign.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  std::string bytes = percent_decode(spaced);
  if (util::is_valid_utf8(bytes)) return bytes;
  return util::to_utf8_lossy(bytes);
}

}  // namespace

std::vector<QueryPair> parse_form_urlencoded(std::string_view text) {
  std::vector<QueryPair> pairs;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    pairs.push_back({decode_component(name), decode_component(value)});
  }
  return pairs;
}

}  // namespace quernix::web
