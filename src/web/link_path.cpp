#include "web/link_path.hpp"

namespace quernix::web {

char* write_link_segment(char* out, std::string_view segment) {
  util::BufferSink sink(out);
  put_link_segment(sink, segment);
  return sink.end();
}

std::size_t link_segment_size(std::string_view segment) {
  util::CountingSink sink;
  put_link_segment(sink, segment);
  return sink.bytes();
}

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
