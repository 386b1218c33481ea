#include "web/link_path.hpp"

namespace quernix::web {

void append_link_segment(std::string& out, std::string_view segment) {
  util::append_counted(out, [segment](auto& sink) { put_link_segment(sink, segment); });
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
