#include "handler/listing_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quernix::handler {
namespace {

using Names = std::vector<std::string>;

Names names_of(const std::vector<ListingEntry>& entries) {
  Names out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// In reading order; "b"/"a" tie on size, "b"/"ab" on time, "A"/"ab" on size.
std::vector<ListingEntry> mixed_entries() {
  return {
      {"b", EntryKind::regular, 10, 5, 0}, {"A", EntryKind::directory, 4096, 5, 1},
      {"a", EntryKind::regular, 10, 3, 0}, {"ab", EntryKind::directory, 4096, 5, 0},
      {"c", EntryKind::regular, 2, 9, 0},
  };
}

TEST(SortEntries, EveryFieldInBothOrdersIsStable) {
  struct Case {
    SortField field;
    bool descending;
    Names order;
  };
  const Case cases[] = {
      {SortField::name, false, {"A", "a", "ab", "b", "c"}},
      {SortField::name, true, {"c", "b", "ab", "a", "A"}},
      {SortField::modified, false, {"a", "b", "ab", "A", "c"}},
      {SortField::modified, true, {"c", "A", "b", "ab", "a"}},
      // Directories below regular files; ties keep their reading order in both directions.
      {SortField::size, false, {"A", "ab", "c", "b", "a"}},
      {SortField::size, true, {"b", "a", "c", "A", "ab"}},
  };
  for (const Case& c : cases) {
    auto entries = mixed_entries();
    sort_entries(entries, c.field, c.descending);
    EXPECT_EQ(names_of(entries), c.order)
        << SORT_FIELDS[static_cast<std::size_t>(c.field)] << (c.descending ? " desc" : " asc");
  }
}

TEST(SortEntries, NamesCompareAsUnsignedBytes) {
  std::vector<ListingEntry> entries = {{"\xC3\xA9", EntryKind::regular, 0, 0, 0},
                                       {"z", EntryKind::regular, 0, 0, 0},
                                       {"Z", EntryKind::regular, 0, 0, 0},
                                       {"zz", EntryKind::regular, 0, 0, 0}};
  sort_entries(entries, SortField::name, false);
  EXPECT_EQ(names_of(entries), (Names{"Z", "z", "zz", "\xC3\xA9"}));
}

TEST(SortEntries, NamesCompareWhollyBeyondTheirFirstSixteenBytes) {
  // Names that share sixteen bytes, end within them, or differ in a high byte after them.
  const Names sorted = {"abcdefghijklmno",      "abcdefghijklmnop",         "abcdefghijklmnop\x01",
                        "abcdefghijklmnopA",    "abcdefghijklmnopA-longer", "abcdefghijklmnopB",
                        "abcdefghijklmnop\xFF", "abcdefghijklmnq",          "abcdefgh\xC3\xA9"};
  for (bool descending : {false, true}) {
    std::vector<ListingEntry> entries;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      entries.push_back({sorted[(i * 5) % sorted.size()], EntryKind::regular, 0, 0, 0});
    }
    sort_entries(entries, SortField::name, descending);
    Names expected = sorted;
    if (descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(names_of(entries), expected) << descending;
  }
}

TEST(SortEntries, ModifiedComparesNanosecondsWithinASecond) {
  std::vector<ListingEntry> entries = {{"late", EntryKind::regular, 0, 7, 900},
                                       {"early", EntryKind::regular, 0, 7, 100},
                                       {"before", EntryKind::regular, 0, -1, 999'999'999}};
  sort_entries(entries, SortField::modified, false);
  EXPECT_EQ(names_of(entries), (Names{"before", "early", "late"}));
}

TEST(SortEntries, OtherKindsCompareBySizeWithEverything) {
  // A link is neither directory nor file: only its size places it.
  std::vector<ListingEntry> entries = {{"link", EntryKind::other, 5000, 0, 0},
                                       {"big", EntryKind::regular, 10, 0, 0},
                                       {"dir", EntryKind::directory, 4096, 0, 0},
                                       {"small", EntryKind::regular, 2, 0, 0}};
  sort_entries(entries, SortField::size, false);
  EXPECT_EQ(names_of(entries), (Names{"dir", "small", "big", "link"}));
}

TEST(SortEntries, InconsistentSizeRuleStillGivesAPermutation) {
  // dir < file (kind rule), file < link and link < dir (sizes): no order satisfies all.
  std::vector<ListingEntry> entries;
  for (int i = 0; i < 40; ++i) {
    EntryKind kind =
        i % 3 == 0 ? EntryKind::directory : (i % 3 == 1 ? EntryKind::regular : EntryKind::other);
    entries.push_back({std::to_string(i), kind, static_cast<std::uint64_t>((i * 37) % 11), 0, 0});
  }
  sort_entries(entries, SortField::size, true);
  Names sorted = names_of(entries);
  std::sort(sorted.begin(), sorted.end());
  Names expected;
  for (int i = 0; i < 40; ++i) expected.push_back(std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted, expected);
}

TEST(ParseSortParams, FieldOrderAndLabels) {
  struct Case {
    const char* query;
    SortField field;
    bool descending;
    OrderLabels labels;  // name, modified, size
  };
  const Case cases[] = {
      {"", SortField::name, true, {"asc", "desc", "desc"}},
      {"sort=name&order=asc", SortField::name, false, {"desc", "desc", "desc"}},
      {"sort=size&order=asc", SortField::size, false, {"desc", "desc", "desc"}},
      {"sort=size", SortField::size, true, {"desc", "desc", "asc"}},
      {"sort=modified&order=desc", SortField::modified, true, {"desc", "asc", "desc"}},
      {"order=asc", SortField::name, false, {"desc", "desc", "desc"}},
      {"sort=name&sort=size", SortField::size, true, {"desc", "desc", "asc"}},  // last wins
      {"order=asc&order=desc", SortField::name, true, {"asc", "desc", "desc"}},
      {"SORT=size&Order=asc&x=1", SortField::name, true, {"asc", "desc", "desc"}},
      {"sort=%73ize", SortField::size, true, {"desc", "desc", "asc"}},
  };
  for (const Case& c : cases) {
    auto result = parse_sort_params(c.query);
    ASSERT_TRUE(result) << c.query;
    const auto& params = *result;
    EXPECT_EQ(params.field, c.field) << c.query;
    EXPECT_EQ(params.descending, c.descending) << c.query;
    EXPECT_EQ(params.labels, c.labels) << c.query;
  }
}

TEST(ParseSortParams, UnknownFieldOrOrderIsBadRequest) {
  struct Case {
    const char* query;
    const char* message;
  };
  const Case cases[] = {
      {"sort=na+me", "Unknown sort field: na me"},
      {"sort=", "Unknown sort field: "},
      {"sort=Name", "Unknown sort field: Name"},
      {"sort=%FF", "Unknown sort field: \xEF\xBF\xBD"},
      {"order=", "Unknown sort order: "},
      {"order", "Unknown sort order: "},
      {"order=DESC", "Unknown sort order: DESC"},
      {"sort=size&order=up", "Unknown sort order: up"},
      {"sort=bogus&order=bogus", "Unknown sort field: bogus"},  // the field is checked first
  };
  for (const Case& c : cases) {
    auto result = parse_sort_params(c.query);
    ASSERT_FALSE(result) << c.query;
    const auto& failure = result.error();
    EXPECT_EQ(failure.response.status, http::Status::bad_request) << c.query;
    ASSERT_TRUE(std::holds_alternative<util::StringError>(failure.error)) << c.query;
    EXPECT_EQ(failure.message(), c.message) << c.query;
  }
}

}  // namespace
}  // namespace quernix::handler
