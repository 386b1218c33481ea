#include <memory>
#include <string>
#include <utility>

#include "handler/compression_mark.hpp"
#include "handler/listing_body.hpp"
#include "handler/listing_entries.hpp"
#include "handler/listing_page.hpp"
#include "handler/listing_sort.hpp"
#include "handler/main_handler.hpp"

namespace quernix::handler {

http::Outcome MainHandler::list_directory(const http::Request& request,
                                          const std::filesystem::path& dir,
                                          const std::vector<std::string>& components) const {
  auto read = read_listing_entries(dir);
  if (!read) return http::error_io2fail(std::move(read).error());
  auto& entries = *read;

  ListingPageOptions options;
  options.upload = config_.upload;
  if (config_.sort) {
    // The parameters are checked before any index file is looked for, so a bad one is a 400
    // even where the index would be served.
    auto params = parse_sort_params(request.query());
    if (!params) return std::move(params).error();
    const auto& sort = *params;
    sort_entries(entries, sort.field, sort.descending);
    options.header = sort.labels;
  }

  if (config_.index) {
    if (const ListingEntry* index = find_index_entry(entries)) {
      return send_file(request, dir / index->name);
    }
  }

  // The page is rendered as the connection takes it; the response holds only the entries.
  auto body = std::make_unique<ListingBody>(ListingPage(components, options), entries);
  http::Response response;
  response.status = http::Status::ok;
  response.headers.set(http::Field::content_type, "text/html; charset=utf-8");
  response.content_length = body->length();
  response.body = http::Body::stream(std::move(body));
  if (config_.compress) mark_listing_compression(request, response);
  return response;
}

}  // namespace quernix::handler
