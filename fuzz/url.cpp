// The URL parser: a parsed URL's serialisation parses again to the same serialisation, and a
// refusal carries one of the known messages.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "web/url.hpp"

namespace quernix::fuzz {
namespace {

void run(Input input) {
  std::string_view text = input.rest();
  auto parsed = web::parse_url(text);
  if (!parsed) {
    static constexpr std::array<std::string_view, 7> MESSAGES = {
        "relative URL without a base",
        "empty host",
        "invalid port number",
        "invalid IPv4 address",
        "invalid IPv6 address",
        "invalid domain character",
        "invalid international domain name"};
    bool known = false;
    for (std::string_view m : MESSAGES) known = known || parsed.error() == m;
    check(known, "a refusal has a known message", text);
    return;
  }

  const web::Url& url = *parsed;
  check(!url.scheme.empty(), "a URL has a scheme", text);
  for (char c : url.scheme) check(!(c >= 'A' && c <= 'Z'), "the scheme is lowercase", text);
  if (url.port) {
    check(url.port != web::special_default_port(url.scheme), "a default port is not kept", text);
  }

  const std::string href = url.href();
  for (char c : href) {
    check(c >= 0x20 && c < 0x7F, "the serialisation is printable ASCII", href);
  }
  auto again = web::parse_url(href);
  check(again.has_value(), "the serialisation parses", href);
  check(again->href() == href, "the serialisation parses to itself", href);
  check(again->opaque_path == url.opaque_path && again->host == url.host &&
            again->path == url.path && again->query == url.query && again->fragment == url.fragment,
        "the serialisation parses to the same components", href);
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
