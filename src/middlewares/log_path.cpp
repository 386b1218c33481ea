#include "middlewares/log_path.hpp"

#include "util/percent.hpp"
#include "util/utf8.hpp"

namespace quernix::middlewares {

std::string log_path_text(std::string_view encoded_path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = util::to_utf8_lossy(util::percent_decode(encoded_path));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace quernix::middlewares
