// The request-URL shortcut: whenever it forms a URL, the general parser gives the same text and
// the same parts; and whichever way a request URL is formed, its parts are the parser's.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "web/request_url.hpp"
#include "web/url.hpp"

namespace quernix::fuzz {
namespace {

// Input: one byte choosing the scheme, then the authority and the target split at the first
// NUL byte.
void run(Input input) {
  std::string_view scheme = input.byte() % 2 ? "https" : "http";
  std::string_view text = input.rest();
  std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return;
  std::string_view authority = text.substr(0, nul);
  std::string_view target = text.substr(nul + 1);
  std::string whole = std::string(scheme) + "://" + std::string(authority) + std::string(target);
  auto general = web::parse_url_text(whole);

  auto fast = web::simple_url(scheme, authority, target);
  if (fast) {
    check(general.has_value(), "what the shortcut forms parses", whole);
    check(fast->text == general->text, "the shortcut gives the parser's serialisation", whole);
    check(*fast == *general, "the shortcut gives the parser's parts", whole);
    // A kept origin forms the same URL as one formed anew.
    std::string origin(fast->origin());
    auto kept = web::form_request_url(scheme, authority, target, &origin);
    check(kept && *kept == *fast, "a kept origin forms the same URL", whole);
  }

  auto formed = web::form_request_url(scheme, authority, target);
  check(formed.has_value() == general.has_value(), "forming fails where the parser fails", whole);
  if (!formed) return;
  check(*formed == *general, "forming gives the parser's URL", whole);
  auto parsed = web::parse_url(whole);
  check(formed->path_text() == parsed->path, "the path part is the parser's path", whole);
  check(formed->query_text() == parsed->query.value_or(""), "the query part is the parser's",
        whole);
  check(formed->plain_path == web::is_plain_path(parsed->path), "plainness is of the path", whole);
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
