#include "web/link_path.hpp"

namespace quernix::web {

char* write_link_segment(char* out, std::string_view segment) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char c : segment) {
    auto b = static_cast<unsigned char>(c);
    if (LINK_SEGMENT_ESCAPED[b]) {
      out[0] = '%';
      out[1] = HEX[b >> 4];
      out[2] = HEX[b & 0xF];
      out += 3;
    } else {
      *out++ = c;
    }
  }
  return out;
}

std::size_t link_segment_size(std::string_view segment) {
  std::size_t size = 0;
  for (char c : segment) size += LINK_SEGMENT_ESCAPED[static_cast<unsigned char>(c)] ? 3 : 1;
  return size;
}

void append_link_segment(std::string& out, std::string_view segment) {
  std::size_t start = out.size();
  out.resize(start + link_segment_size(segment));
  write_link_segment(out.data() + start, segment);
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
