#include "handler/listing_job.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "handler/listing_body.hpp"
#include "handler/listing_file.hpp"

namespace quernix::handler {

namespace {

// When the entries that an answer produced from them would hold take this much or more (a few
// thousand entries), the page is written out to a temporary file and the answer holds its
// descriptor, so that a client that reads slowly keeps neither the entries nor the page in
// memory. A smaller page is produced from the entries as the connection takes it, which costs
// less than writing it out, as is a large one when the file cannot be made.
constexpr std::size_t kFilePageEntryBytes = 1024 * 1024;

void set_page(ListingReady& ready, ListingPage page, std::span<const ListingEntry> entries,
              bool head) {
  if (!head && PackedEntries::bytes_for(entries) >= kFilePageEntryBytes) {
    if (auto file = write_listing_file(page, entries)) {
      ready.length = file->length;
      ready.page = http::Body::file(std::move(file->fd), 0, file->length);
      return;
    }
  }
  auto body = std::make_unique<ListingBody>(std::move(page), entries);
  ready.length = body->length();
  ready.page = http::Body::stream(std::move(body));
}

}  // namespace

util::Result<ListingReady, http::Failure> finish_listing(ListingJob& job) {
  auto read = job.reader.read(std::numeric_limits<std::size_t>::max());
  if (!read) return http::error_io2fail(std::move(read).error());
  // Taken out of the reader, so that they go with this call whatever the page holds.
  std::vector<ListingEntry> entries = std::move(job.reader.entries());

  ListingPageOptions options;
  options.upload = job.upload;
  if (job.sort) {
    // The parameters were checked before any index file is looked for, so a bad one is a 400
    // even where the index would be served.
    if (!*job.sort) return std::move(*job.sort).error();
    const SortParams& sort = **job.sort;
    sort_entries(entries, sort.field, sort.descending);
    options.header = sort.labels;
  }

  ListingReady ready;
  if (job.index) {
    if (const ListingEntry* index = find_index_entry(entries)) {
      ready.index_name = index->name;
      return ready;
    }
  }
  set_page(ready, ListingPage(job.components, options), entries, job.head);
  return ready;
}

}  // namespace quernix::handler
