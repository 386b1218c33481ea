#include "web/link_path.hpp"

#include <array>

namespace quernix::web {

namespace {

// True for each byte that a link segment carries as a percent escape. "&" and "\" belong to
// the set because browsers and download tools read "&copy" as an entity and "\" as "/".
constexpr std::array<bool, 256> make_escape_table() {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x20; ++b) table[b] = true;
  for (int b = 0x7F; b < 0x100; ++b) table[b] = true;
  for (unsigned char c : std::string_view(" \"#%/<>?`{}&\\")) table[c] = true;
  return table;
}

constexpr std::array<bool, 256> ESCAPED = make_escape_table();

}  // namespace

void append_link_segment(std::string& out, std::string_view segment) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    auto b = static_cast<unsigned char>(segment[i]);
    if (!ESCAPED[b]) continue;
    out.append(segment, plain_start, i - plain_start);
    char escape[3] = {'%', HEX[b >> 4], HEX[b & 0xF]};
    out.append(escape, 3);
    plain_start = i + 1;
  }
  out.append(segment, plain_start);
}

void append_link_path(std::string& out, std::span<const std::string> segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    append_link_segment(out, segments[i]);
  }
}

std::string encode_link_path(std::span<const std::string> segments) {
  std::string out;
  append_link_path(out, segments);
  return out;
}

}  // namespace quernix::web
