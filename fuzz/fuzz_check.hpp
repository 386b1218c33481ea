#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quernix::fuzz {

// Escapes the bytes of text for a one-line report: printable ASCII as is, the rest as \xNN.
inline std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Stops the run, so that libFuzzer records the input, when a property does not hold.
inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(property.size()),
               property.data());
  if (!detail.empty()) {
    std::string text = shown(detail);
    std::fprintf(stderr, "  %s\n", text.c_str());
  }
  std::abort();
}

}  // namespace quernix::fuzz
