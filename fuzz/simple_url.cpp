// The request-URL shortcut: whenever it builds a URL, the general parser gives the same text.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "server/simple_url.hpp"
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
  auto fast = http::simple_url(scheme, authority, target);
  if (!fast) return;
  std::string whole = std::string(scheme) + "://" + std::string(authority) + std::string(target);
  auto parsed = web::parse_url(whole);
  check(parsed.has_value(), "what the shortcut builds parses", whole);
  check(parsed->href() == *fast, "the shortcut gives the parser's serialisation", whole);
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
