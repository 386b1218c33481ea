#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handler/listing_entries.hpp"
#include "handler/listing_page.hpp"
#include "handler/listing_sort.hpp"
#include "http/body.hpp"
#include "http/failure.hpp"
#include "util/result.hpp"

namespace quernix::handler {

// Everything a listing needs once its directory is open, owned, so that the rest of it can be
// done on any thread: nothing here refers to the request or its connection.
struct ListingJob {
  ListingReader reader;
  std::vector<std::string> components;  // of the request path, for the page's links
  bool upload = false;                  // the page shows the upload form
  // The order asked for, or a 400 for a bad one; none when sorting is off.
  std::optional<util::Result<SortParams, http::Failure>> sort;
  bool index = false;  // an index file is served in place of the page
  bool head = false;   // only the page's length is sent (HEAD): it is never written out
};

// What a finished listing answers with: the index file's name, or the page.
struct ListingReady {
  std::optional<std::string> index_name;
  http::Body page;
  std::uint64_t length = 0;
};

// Reads the rest of the directory, sorts the entries, looks for the index file and makes the
// page: written out to an unnamed temporary file when it is large, else a body that produces
// it from the entries as the connection takes it. The first error of reading is the failure,
// before a bad sort order.
util::Result<ListingReady, http::Failure> finish_listing(ListingJob& job);

}  // namespace quernix::handler
