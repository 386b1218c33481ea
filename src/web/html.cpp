#include "web/html.hpp"

namespace quernix::web {

char* write_html_escaped(char* out, std::string_view text) {
  util::BufferSink sink(out);
  put_html_escaped(sink, text);
  return sink.end();
}

std::size_t html_escaped_size(std::string_view text) {
  util::CountingSink sink;
  put_html_escaped(sink, text);
  return sink.bytes();
}

std::string html_escape(std::string_view text) {
  std::string out;
  util::append_counted(out, [text](auto& sink) { put_html_escaped(sink, text); });
  return out;
}

}  // namespace quernix::web
