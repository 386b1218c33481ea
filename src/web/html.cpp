#include "web/html.hpp"

namespace quernix::web {

std::string html_escape(std::string_view text) {
  std::string out;
  util::append_counted(out, [text](auto& sink) { put_html_escaped(sink, text); });
  return out;
}

}  // namespace quernix::web
