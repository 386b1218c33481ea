#include "cli/validators.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>

#include "util/error.hpp"
#include "web/url.hpp"

namespace quernix::cli {
namespace {

// Schemes whose URLs need no explicit port to be redirected to.
std::optional<std::uint16_t> known_default_port(std::string_view scheme) {
  if (scheme == "gopher") return 70;
  return web::special_default_port(scheme);
}

template <typename T>
Checked<T> narrow(Checked<std::uint64_t> wide) {
  if (!wide) return std::move(wide).error();
  return static_cast<T>(*wide);
}

// The status of the path, following links, or the system's error text.
Checked<struct stat> stat_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return util::os_error_text(EINVAL);
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return status;
  return util::os_error_text(errno);
}

}  // namespace

Checked<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return "cannot parse integer from empty string";
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return "invalid digit found in string";
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return "number too large to fit in target type";
    value = value * 10 + digit;
  }
  return value;
}

Checked<std::uint16_t> check_port(std::string_view text) {
  return narrow<std::uint16_t>(parse_decimal(text, UINT16_MAX));
}

Checked<std::uint64_t> check_upload_size_limit(std::string_view text) {
  return parse_decimal(text, UINT64_MAX);
}

Checked<std::uint8_t> check_threads(std::string_view text) {
  Checked<std::uint8_t> threads = narrow<std::uint8_t>(parse_decimal(text, UINT8_MAX));
  if (threads && *threads == 0) return "Not positive number";
  return threads;
}

Tested check_directory(const std::string& path) {
  auto status = stat_path(path);
  if (!status) return std::move(status).error();
  if (!S_ISDIR(status->st_mode)) return "Not directory";
  return {};
}

Tested check_regular_file(const std::string& path, std::string_view not_regular) {
  auto status = stat_path(path);
  if (!status) return std::move(status).error();
  if (!S_ISREG(status->st_mode)) return std::string(not_regular);
  return {};
}

Checked<std::string> check_redirect(std::string_view text) {
  auto parsed = web::parse_url(text);
  if (!parsed) return util::Error{std::move(parsed).error()};
  const web::Url& url = *parsed;
  if (url.opaque_path) return util::Error{"Not a special scheme: `" + url.scheme + "`"};
  if (!url.port && !known_default_port(url.scheme))
    return util::Error{"Invalid special scheme: `" + url.scheme + "`"};
  return url.href();
}

Tested check_ip(const std::string& text) {
  in6_addr address;
  if (text.find('\0') == std::string::npos && (::inet_pton(AF_INET, text.c_str(), &address) == 1 ||
                                               ::inet_pton(AF_INET6, text.c_str(), &address) == 1))
    return {};
  return "invalid IP address syntax";
}

Tested check_auth(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return "no password found";
  if (colon == 0) return "no username found";
  return {};
}

}  // namespace quernix::cli
