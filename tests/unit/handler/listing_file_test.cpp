/*
 * Writes a listing page to a temporary file and compares it, byte for byte, with the page that
 * build_listing_page makes in memory from the same input. ScopedTmpDir steers the file into a
 * directory the test owns, or into one that does not exist to provoke an error.
 */
#include "handler/listing_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "handler/listing_page.hpp"
#include "listing_fixture.hpp"

namespace quernix::handler {
namespace {

using testing::file_bytes;
using testing::ScopedTimeZone;
using testing::ScopedTmpDir;
using testing::TempDir;

std::vector<ListingEntry> sample_entries() {
  std::vector<ListingEntry> entries;
  entries.push_back({"plain.txt", EntryKind::regular, 1234, 1594803785, 0});
  entries.push_back({"sub", EntryKind::directory, 4096, 1600000000, 5});
  entries.push_back({"a&b <c>", EntryKind::other, 3, -2, 0});
  entries.push_back({"bad\xFF\xFEname", EntryKind::regular, 7, 0, 0});
  // More rows than one write takes, and one row longer than most.
  for (int i = 0; i < 3000; ++i) {
    // The padding runs from 0 to 199 bytes, so rows differ in length and do not line up evenly
    // with the ends of the writes.
    entries.push_back({"entry-" + std::to_string(i) + std::string(i % 200, 'x'), EntryKind::regular,
                       static_cast<std::uint64_t>(i) * 977, i * 3600, 0});
  }
  // Each '%' becomes "%25" in the link, so this name alone takes 765 bytes there.
  entries.push_back({std::string(255, '%'), EntryKind::regular, 1, 0, 0});
  return entries;
}

TEST(WriteListingFile, HoldsExactlyThePageAndHasNoName) {
  ScopedTimeZone zone("UTC0");
  TempDir tmp;
  ScopedTmpDir in_tmp(tmp.path().string());
  const std::vector<std::string> components = {"docs", "a b"};
  const ListingPageOptions options{.upload = true, .header = OrderLabels{"asc", "desc", "asc"}};
  const auto entries = sample_entries();

  auto file = write_listing_file(ListingPage(components, options), entries);
  ASSERT_TRUE(file) << file.error().message();
  const std::string expected = build_listing_page(components, entries, options);
  EXPECT_EQ(file->length, expected.size());
  EXPECT_EQ(file_bytes(file->fd.get(), file->length), expected);

  struct stat st;
  ASSERT_EQ(::fstat(file->fd.get(), &st), 0);
  // No link count means the file lives only as long as its descriptor, and nothing has to delete
  // it later.
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));  // nothing named was left there
}

TEST(WriteListingFile, NoTemporaryDirectoryIsAnIoError) {
  TempDir tmp;
  ScopedTmpDir in_missing((tmp.path() / "missing").string());
  auto file = write_listing_file(ListingPage({}, {}), sample_entries());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), util::IoErrorKind::not_found);
}

}  // namespace
}  // namespace quernix::handler
