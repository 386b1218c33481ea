#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "handler/listing_entries.hpp"
#include "http/failure.hpp"
#include "util/result.hpp"

namespace quernix::handler {

// The accepted values of the "sort" query parameter; SortField indexes this list.
inline constexpr std::array<std::string_view, 3> SORT_FIELDS = {"name", "modified", "size"};

enum class SortField : std::size_t { name = 0, modified = 1, size = 2 };

// For each of SORT_FIELDS, the order ("asc" or "desc") that its column header link asks for.
using OrderLabels = std::array<std::string_view, 3>;

struct SortParams {
  SortField field = SortField::name;
  bool descending = true;
  OrderLabels labels;
};

// Reads "sort" and "order" from the query (the last of each wins; default name, desc).
// An unknown field, or an order other than "asc" and "desc", is a 400 failure.
util::Result<SortParams, http::Failure> parse_sort_params(std::string_view query);

// Sorts stably by the field; directories sort below regular files by size. Descending
// reverses every comparison, so equal entries keep their reading order either way.
void sort_entries(std::vector<ListingEntry>& entries, SortField field, bool descending);

}  // namespace quernix::handler
