#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/text_sink.hpp"

namespace quernix::web {

// True for each byte that a link segment carries as a percent escape: control bytes, bytes
// 0x80 to 0xFF, and space " # % / < > ? ` { } & \. "&" and "\" belong to the set because
// browsers and download tools read "&copy" as an entity and "\" as "/".
inline constexpr std::array<bool, 256> LINK_SEGMENT_ESCAPED = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = true;
  for (int b = 0x7F; b < 0x100; ++b) table[b] = true;
  for (unsigned char c : std::string_view(" \"#%/<>?`{}&\\")) table[c] = true;
  return table;
}();

// Gives the sink one path segment escaped as append_link_segment does: at most three
// characters a byte.
template <util::TextSink Sink>
void put_link_segment(Sink& sink, std::string_view segment) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  for (char c : segment) {
    auto b = static_cast<unsigned char>(c);
    if (LINK_SEGMENT_ESCAPED[b]) {
      sink.put('%');
      sink.put(kHexDigits[b >> 4]);
      sink.put(kHexDigits[b & 0xF]);
    } else {
      sink.put(c);
    }
  }
}

// Appends one path segment with every byte of the link-segment set written as "%XX"
// (uppercase hex): control bytes, bytes 0x80 to 0xFF, and space " # % / < > ? ` { } & \.
void append_link_segment(std::string& out, std::string_view segment);

// The segments, each escaped as above, joined with "/"; no "/" at the start or the end.
void append_link_path(std::string& out, std::span<const std::string> segments);

std::string encode_link_path(std::span<const std::string> segments);

}  // namespace quernix::web
