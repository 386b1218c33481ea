#include "middlewares/basic_credentials.hpp"

#include "middlewares/base64.hpp"
#include "util/utf8.hpp"

namespace quernix::middlewares {

namespace {

// The byte length of the UTF-8 sequence that starts with lead (the text is known valid).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::optional<Credentials> parse_basic_credentials(std::string_view value) {
  constexpr std::string_view scheme = "Basic";
  if (!util::is_valid_utf8(value) || !value.starts_with(scheme) || value.size() <= 6) {
    return std::nullopt;
  }
  // The character after the scheme, normally a blank, is skipped unread.
  std::size_t start = scheme.size() + sequence_length(static_cast<unsigned char>(value[5]));
  std::optional<std::string> decoded = decode_base64(value.substr(start));
  if (!decoded || !util::is_valid_utf8(*decoded)) return std::nullopt;

  std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return Credentials{std::move(*decoded), std::nullopt};
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::optional<Credentials> read_basic_credentials(const http::RequestFields& headers) {
  std::optional<std::string_view> value = headers.only(http::Field::authorization);
  if (!value) return std::nullopt;
  return parse_basic_credentials(*value);
}

}  // namespace quernix::middlewares
