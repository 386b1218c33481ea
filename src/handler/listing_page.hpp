#pragma once

#include <optional>
#include <span>
#include <string>

#include "handler/listing_entries.hpp"
#include "handler/listing_sort.hpp"

namespace quernix::handler {

struct ListingPageOptions {
  bool upload = false;                // show the upload form
  std::optional<OrderLabels> header;  // the sort header row and its labels; none when unsorted
};

// Time text of an entry whose modification time has no calendar date.
inline constexpr std::string_view UNKNOWN_TIME_TEXT = "-";

// The listing page of the directory that the request path components name (empty for the
// root), with one row per entry in the given order. Names that are not valid UTF-8 are shown
// with replacement characters; their links keep the original bytes.
std::string build_listing_page(std::span<const std::string> components,
                               std::span<const ListingEntry> entries,
                               const ListingPageOptions& options);

}  // namespace quernix::handler
