#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quernix::web {

// An absolute URL in its serialised form with where its parts lie in the text: the origin
// (scheme and authority) runs up to the path, the path up to the first "?" or "#", and the
// query from after that "?" up to the "#".
struct UrlText {
  // Offsets rather than views, so that a copy reads its own text.
  struct Part {
    std::size_t begin = 0;
    std::size_t size = 0;
    bool operator==(const Part&) const = default;
  };

  std::string text;
  Part path;                // empty for a URL without path
  Part query;               // without "?"; empty when there is none
  bool plain_path = false;  // is_plain_path of the path

  std::string_view origin() const { return std::string_view(text).substr(0, path.begin); }
  std::string_view path_text() const {
    return std::string_view(text).substr(path.begin, path.size);
  }
  std::string_view query_text() const {
    return std::string_view(text).substr(query.begin, query.size);
  }
  bool operator==(const UrlText&) const = default;
};

// Whether a percent-encoded path reads the same once decoded and freed of dot segments:
// printable ASCII (0x21 to 0x7E) without "%" (so nothing to decode, and nothing that is not
// UTF-8 or a NUL), and no "." or ".." between slashes.
bool is_plain_path(std::string_view path);

// The parts of a URL text in serialised form, whose origin ends at the first "/", "?" or "#"
// after "://".
UrlText locate_url(std::string text);

// The same for a text whose origin is known to be its first origin_size bytes.
UrlText locate_url(std::string text, std::size_t origin_size);

}  // namespace quernix::web
