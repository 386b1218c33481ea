// "Authorization: Basic" parsing and its strict base64 decoder: text that decodes is the one
// canonical encoding of what it decodes to, and credentials that parse encode back to
// credentials that parse the same.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "middlewares/base64.hpp"
#include "middlewares/basic_credentials.hpp"
#include "util/utf8.hpp"

namespace quernix::fuzz {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode_base64(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < n; ++k) {
      bits |= std::uint32_t{static_cast<unsigned char>(bytes[i + k])} << (16 - 8 * k);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

void check_base64(std::string_view text) {
  auto decoded = middlewares::decode_base64(text);
  if (decoded) {
    check(encode_base64(*decoded) == text, "decoding is strict: encode(decode(x)) == x", text);
  } else {
    bool plain = text.size() % 4 == 0 && text.find_first_not_of(kAlphabet) == std::string::npos;
    check(!plain, "unpadded alphabet text of a length divisible by four decodes", text);
  }
  auto back = middlewares::decode_base64(encode_base64(text));
  check(back && *back == text, "decode(encode(x)) == x", text);
}

void check_credentials(std::string_view value) {
  auto credentials = middlewares::parse_basic_credentials(value);
  if (!credentials) return;
  check(value.starts_with("Basic") && util::is_valid_utf8(value), "only UTF-8 Basic values parse",
        value);
  check(credentials->username.find(':') == std::string::npos, "the user name holds no colon",
        value);
  check(util::is_valid_utf8(credentials->username) &&
            (!credentials->password || util::is_valid_utf8(*credentials->password)),
        "user name and password are UTF-8", value);

  std::string text = credentials->username;
  if (credentials->password) text += ":" + *credentials->password;
  // Empty credentials come only after a multi-byte separator: "Basic " alone is too short.
  if (text.empty()) return;
  auto again = middlewares::parse_basic_credentials("Basic " + encode_base64(text));
  check(again && *again == *credentials, "credentials encode back to the same credentials", value);
}

void run(Input input) {
  std::string_view text = input.rest();
  check_base64(text);
  check_credentials(text);
  // The same text as the credentials of a well-formed header.
  check_credentials("Basic " + std::string(text));
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
