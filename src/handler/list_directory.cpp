#include <memory>
#include <string>
#include <utility>

#include "handler/compression_mark.hpp"
#include "handler/listing_body.hpp"
#include "handler/listing_entries.hpp"
#include "handler/listing_file.hpp"
#include "handler/listing_page.hpp"
#include "handler/listing_sort.hpp"
#include "handler/main_handler.hpp"

namespace quernix::handler {

namespace {

// From this many entries on, the page is written out to a temporary file and the answer
// holds its descriptor, so that a client that reads slowly keeps neither the entries nor the
// page in memory. A smaller page is produced as the connection takes it, from the entries,
// as is a large one when the file cannot be written.
constexpr std::size_t FILE_PAGE_ENTRIES = 4096;

void set_page_body(http::Response& response, ListingPage page,
                   std::span<const ListingEntry> entries) {
  if (entries.size() >= FILE_PAGE_ENTRIES) {
    if (auto file = write_listing_file(page, entries)) {
      response.content_length = file->length;
      response.body = http::Body::file(std::move(file->fd), 0, file->length);
      return;
    }
  }
  auto body = std::make_unique<ListingBody>(std::move(page), entries);
  response.content_length = body->length();
  response.body = http::Body::stream(std::move(body));
}

}  // namespace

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

  http::Response response;
  response.status = http::Status::ok;
  response.headers.set(http::Field::content_type, "text/html; charset=utf-8");
  set_page_body(response, ListingPage(components, options), entries);
  if (config_.compress) mark_listing_compression(request, response);
  return response;
}

}  // namespace quernix::handler
