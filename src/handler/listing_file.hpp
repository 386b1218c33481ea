#pragma once

#include <cstdint>
#include <span>

#include "handler/listing_entries.hpp"
#include "handler/listing_page.hpp"
#include "util/error.hpp"
#include "util/result.hpp"
#include "util/shared_fd.hpp"

namespace quernix::handler {

// A whole listing page written out to an anonymous temporary file.
struct ListingFile {
  util::SharedFd fd;
  std::uint64_t length = 0;
};

// Writes the page (its head, one row per entry in the given order, its end) into a new
// anonymous temporary file, so that an answer in flight holds a descriptor instead of the
// entries. An error leaves nothing behind.
util::Result<ListingFile, util::IoError> write_listing_file(const ListingPage& page,
                                                            std::span<const ListingEntry> entries);

}  // namespace quernix::handler
