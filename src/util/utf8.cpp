#include "util/utf8.hpp"

namespace quernix::util {

namespace {

struct Sequence {
  bool valid;
  std::size_t length;  // bytes of the sequence, or of its maximal invalid prefix
};

// Reads the UTF-8 sequence at the start of s (non-empty). An invalid one reports the
// bytes that one replacement character stands for: the lead byte and the continuation
// bytes that could still have been part of a valid sequence.
Sequence read_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {true, 1};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {false, 1};
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return {false, i};
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (byte(i) < min || byte(i) > max) return {false, i};
  }
  return {true, len};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    Sequence seq = read_sequence(bytes.substr(i));
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Sequence seq = read_sequence(bytes.substr(i));
    if (seq.valid) {
      out.append(bytes.substr(i, seq.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += seq.length;
  }
  return out;
}

}  // namespace quernix::util
