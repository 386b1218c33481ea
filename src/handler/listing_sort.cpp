#include "handler/listing_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "util/packed_bytes.hpp"
#include "web/query.hpp"

namespace quernix::handler {

namespace {

// Bottom-up merge sort that takes from the right run only when its head is strictly less.
// It reads only positions within the list whatever `less` answers, so it stays sound for
// the size rule, which is not transitive once other kinds mix with directories and files.
// It sorts small keys that carry their entry's index, then moves the entries once.
template <class Key, class Less>
void stable_merge_sort(std::vector<ListingEntry>& entries, std::vector<Key>& keys, Less less) {
  std::size_t n = keys.size();
  std::vector<Key> merged(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        merged[k++] = less(keys[j], keys[i]) ? keys[j++] : keys[i++];
      }
      while (i < mid) merged[k++] = keys[i++];
      while (j < hi) merged[k++] = keys[j++];
    }
    keys.swap(merged);
  }
  std::vector<ListingEntry> sorted;
  sorted.reserve(n);
  for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
  entries = std::move(sorted);
}

// Sorts the entries by the keys that make_key(entry, index) gives them.
template <class MakeKey, class Less>
void sort_by_keys(std::vector<ListingEntry>& entries, MakeKey make_key, Less less,
                  bool descending) {
  if (entries.size() < 2) return;
  using Key = decltype(make_key(entries.front(), std::uint32_t{0}));
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back(make_key(entries[i], static_cast<std::uint32_t>(i)));
  }
  if (descending) {
    stable_merge_sort(entries, keys, [&](const Key& a, const Key& b) { return less(b, a); });
  } else {
    stable_merge_sort(entries, keys, less);
  }
}

// The first sixteen bytes of a name as two big-endian numbers, zeros after its end: names
// whose numbers differ compare as the numbers do, byte-wise and unsigned.
struct NameKey {
  std::uint64_t high, low;
  std::uint32_t index;
};

void sort_by_name(std::vector<ListingEntry>& entries, bool descending) {
  // Byte-wise, unsigned: upper case before lower case, a prefix before its extensions.
  sort_by_keys(
      entries,
      [](const ListingEntry& entry, std::uint32_t index) {
        return NameKey{util::packed_bytes(entry.name, 0), util::packed_bytes(entry.name, 8), index};
      },
      [&](const NameKey& a, const NameKey& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return entries[a.index].name < entries[b.index].name;
      },
      descending);
}

struct TimeKey {
  std::int64_t seconds, nanoseconds;
  std::uint32_t index;
};

void sort_by_modified(std::vector<ListingEntry>& entries, bool descending) {
  sort_by_keys(
      entries,
      [](const ListingEntry& entry, std::uint32_t index) {
        return TimeKey{entry.mtime_seconds, entry.mtime_nanoseconds, index};
      },
      [](const TimeKey& a, const TimeKey& b) {
        if (a.seconds != b.seconds) return a.seconds < b.seconds;
        return a.nanoseconds < b.nanoseconds;
      },
      descending);
}

struct SizeKey {
  std::uint64_t size;
  std::uint32_t index;
  EntryKind kind;
};

void sort_by_size(std::vector<ListingEntry>& entries, bool descending) {
  sort_by_keys(
      entries,
      [](const ListingEntry& entry, std::uint32_t index) {
        return SizeKey{entry.size, index, entry.kind};
      },
      [](const SizeKey& a, const SizeKey& b) {
        if (a.kind == EntryKind::directory && b.kind == EntryKind::regular) return true;
        if (a.kind == EntryKind::regular && b.kind == EntryKind::directory) return false;
        return a.size < b.size;
      },
      descending);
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
      sort_by_name(entries, descending);
      break;
    case SortField::modified:
      sort_by_modified(entries, descending);
      break;
    case SortField::size:
      sort_by_size(entries, descending);
      break;
  }
}

}  // namespace quernix::handler
