#include "handler/compression_mark.hpp"

#include <boost/beast/http/rfc7230.hpp>
#include <optional>
#include <string_view>

#include "util/utf8.hpp"

namespace quernix::handler {

namespace {

// The codings of every "Accept-Encoding" field in order, each gzip or deflate passed to f.
template <class F>
void for_each_known_coding(const http::Request& request, F&& f) {
  for (const auto& field : request.headers()) {
    if (field.name() != http::Field::accept_encoding) continue;
    for (const auto& coding : boost::beast::http::ext_list(field.value())) {
      std::string_view name = coding.first;
      if (boost::beast::iequals(name, "gzip")) {
        if (!f("gzip")) return;
      } else if (boost::beast::iequals(name, "deflate")) {
        if (!f("deflate")) return;
      }
    }
  }
}

bool has_accept_encoding(const http::Request& request) {
  return request.headers().count(http::Field::accept_encoding) > 0;
}

}  // namespace

void mark_file_compression(const std::vector<std::string>& compress, const std::string& file,
                           const http::Request& request, http::Response& response) {
  if (response.status == http::Status::partial_content) return;
  std::string path = util::to_utf8_lossy(file);
  bool matched = false;
  for (const auto& ending : compress) {
    if (path.ends_with(ending)) {
      matched = true;
      break;
    }
  }
  if (!matched) return;
  // The coding of this answer follows "Accept-Encoding", whichever it turns out to be.
  response.headers.set(http::Field::vary, "Accept-Encoding");
  if (!has_accept_encoding(request)) return;
  for_each_known_coding(request, [&](std::string_view coding) {
    response.headers.set(http::Field::content_encoding, coding);
    return false;  // the first one listed wins
  });
}

void mark_listing_compression(const http::Request& request, http::Response& response) {
  response.headers.set(http::Field::vary, "Accept-Encoding");
  std::optional<std::string_view> choice;
  for_each_known_coding(request, [&](std::string_view coding) {
    choice = coding;
    return true;  // a later one replaces it
  });
  if (choice) response.headers.set(http::Field::content_encoding, *choice);
}

}  // namespace quernix::handler
