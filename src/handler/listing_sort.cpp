#include "handler/listing_sort.hpp"

#include <algorithm>
#include <numeric>
#include <string>

#include "web/query.hpp"

namespace quernix::handler {

namespace {

// Bottom-up merge sort that takes from the right run only when its head is strictly less.
// It reads only positions within the list whatever `less` answers, so it stays sound for
// the size rule, which is not transitive once other kinds mix with directories and files.
template <class Less>
void stable_merge_sort(std::vector<ListingEntry>& entries, Less less) {
  std::size_t n = entries.size();
  if (n < 2) return;
  std::vector<std::size_t> order(n), merged(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        merged[k++] = less(entries[order[j]], entries[order[i]]) ? order[j++] : order[i++];
      }
      while (i < mid) merged[k++] = order[i++];
      while (j < hi) merged[k++] = order[j++];
    }
    order.swap(merged);
  }
  std::vector<ListingEntry> sorted;
  sorted.reserve(n);
  for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

template <class Less>
void sort_in_direction(std::vector<ListingEntry>& entries, Less less, bool descending) {
  if (descending) {
    stable_merge_sort(entries,
                      [&](const ListingEntry& a, const ListingEntry& b) { return less(b, a); });
  } else {
    stable_merge_sort(entries, less);
  }
}

bool name_less(const ListingEntry& a, const ListingEntry& b) {
  // Byte-wise, unsigned: upper case before lower case, a prefix before its extensions.
  return a.name < b.name;
}

bool modified_less(const ListingEntry& a, const ListingEntry& b) {
  if (a.mtime_seconds != b.mtime_seconds) return a.mtime_seconds < b.mtime_seconds;
  return a.mtime_nanoseconds < b.mtime_nanoseconds;
}

bool size_less(const ListingEntry& a, const ListingEntry& b) {
  if (a.kind == EntryKind::directory && b.kind == EntryKind::regular) return true;
  if (a.kind == EntryKind::regular && b.kind == EntryKind::directory) return false;
  return a.size < b.size;
}

}  // namespace

util::Result<SortParams, http::Failure> parse_sort_params(std::string_view query) {
  std::string field = "name";
  std::string order = "desc";
  for (auto& pair : web::parse_form_urlencoded(query)) {
    if (pair.name == "sort") {
      field = std::move(pair.value);
    } else if (pair.name == "order") {
      order = std::move(pair.value);
    }
  }

  SortParams params;
  auto known = std::find(SORT_FIELDS.begin(), SORT_FIELDS.end(), field);
  if (known == SORT_FIELDS.end())
    return http::fail(http::Status::bad_request, "Unknown sort field: " + field);
  if (order != "asc" && order != "desc")
    return http::fail(http::Status::bad_request, "Unknown sort order: " + order);
  params.field = static_cast<SortField>(known - SORT_FIELDS.begin());
  params.descending = order == "desc";
  for (std::size_t i = 0; i < SORT_FIELDS.size(); ++i) {
    // A header asks for "asc" only to flip the column that is sorted descending now.
    bool flips = i == static_cast<std::size_t>(params.field) && params.descending;
    params.labels[i] = flips ? "asc" : "desc";
  }
  return params;
}

void sort_entries(std::vector<ListingEntry>& entries, SortField field, bool descending) {
  switch (field) {
    case SortField::name:
      sort_in_direction(entries, name_less, descending);
      break;
    case SortField::modified:
      sort_in_direction(entries, modified_less, descending);
      break;
    case SortField::size:
      sort_in_direction(entries, size_less, descending);
      break;
  }
}

}  // namespace quernix::handler
