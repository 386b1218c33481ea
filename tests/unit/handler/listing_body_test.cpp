#include "handler/listing_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "body_text.hpp"
#include "handler/listing_page.hpp"
#include "listing_fixture.hpp"

namespace quernix::handler {
namespace {

using testing::drain;
using testing::ScopedTimeZone;

ListingEntry entry(std::string name, EntryKind kind, std::uint64_t size, std::int64_t mtime,
                   std::int64_t nanoseconds = 0) {
  return {std::move(name), kind, size, mtime, nanoseconds};
}

// Enough rows of long names that the page takes many pieces.
std::vector<ListingEntry> many_entries(std::size_t count) {
  std::vector<ListingEntry> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i) + std::string(140, i % 3 == 0 ? '&' : 'n');
    out.push_back(entry(std::move(name), i % 7 == 0 ? EntryKind::directory : EntryKind::regular,
                        i * 999'983, 1'600'000'000 + static_cast<std::int64_t>(i), 999'999'999));
  }
  return out;
}

struct Case {
  const char* what;
  std::vector<std::string> components;
  std::vector<ListingEntry> entries;
  ListingPageOptions options;
};

std::vector<Case> cases() {
  const OrderLabels labels = {"asc", "desc", "desc"};
  const std::vector<ListingEntry> mixed = {
      entry("a b&c.txt", EntryKind::regular, 0, 0),
      entry("x?y", EntryKind::directory, 4096, 1594803785, 999'999'999),
      entry("<q>'\"", EntryKind::other, 123'456'789, -1),
      entry("bad\xFF\xFEname", EntryKind::regular, 1125, 1'000'000'000),
      entry("far", EntryKind::regular, 1, std::numeric_limits<std::int64_t>::max()),
      entry("caf\xC3\xA9 #%", EntryKind::regular, 999'999, 86'400),
  };
  return {
      {"empty root, no sort, no upload", {}, {}, {}},
      {"empty subdirectory with everything", {"docs"}, {}, {.upload = true, .header = labels}},
      {"root with names to escape", {}, mixed, {.upload = true, .header = labels}},
      {"deep breadcrumb, unsorted", {"a&b", "c d", "<e>", "f\xFF"}, mixed, {}},
      {"upload form only", {"up"}, mixed, {.upload = true, .header = std::nullopt}},
      {"header only, other labels",
       {"x", "y"},
       mixed,
       {.upload = false, .header = OrderLabels{"desc", "asc", "desc"}}},
      {"many pieces", {"big", "dir"}, many_entries(3000), {.upload = true, .header = labels}},
  };
}

TEST(ListingBody, PiecesMatchTheWholePageAndItsLength) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::string whole = build_listing_page(c.components, c.entries, c.options);
    // Odd read sizes cut rows, the head and the end at every kind of place.
    for (std::size_t span : {std::size_t{1}, std::size_t{97}, std::size_t{65'536},
                             std::size_t{131'072}, whole.size() + 10}) {
      SCOPED_TRACE(span);
      ListingBody body(ListingPage(c.components, c.options), c.entries);
      EXPECT_EQ(body.length(), whole.size());
      std::string pieced = drain(body, span);
      ASSERT_EQ(pieced.size(), whole.size());
      EXPECT_TRUE(pieced == whole)
          << "first difference at byte "
          << std::mismatch(pieced.begin(), pieced.end(), whole.begin()).first - pieced.begin();
    }
  }
}

TEST(ListingBody, KeepsNoReferenceToTheEntriesItWasGiven) {
  std::vector<ListingEntry> entries = many_entries(50);
  const std::vector<std::string> components = {"d"};
  const std::string whole = build_listing_page(components, entries, {});
  ListingBody body(ListingPage(components, {}), entries);
  entries.clear();
  entries.shrink_to_fit();
  EXPECT_EQ(drain(body, 4096), whole);
}

TEST(ListingBody, ReadsAfterTheEndGiveNothing) {
  ListingBody body(ListingPage({}, {}), many_entries(3));
  std::string page = drain(body);
  EXPECT_EQ(page.size(), body.length());
  std::vector<char> buffer(64);
  for (int i = 0; i < 2; ++i) {
    std::error_code ec;
    EXPECT_EQ(body.read(buffer, ec), 0u);
    EXPECT_FALSE(ec);
  }
}

}  // namespace
}  // namespace quernix::handler
