#include "handler/listing_entries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/unprivileged.hpp"
#include "http/failure.hpp"
#include "listing_fixture.hpp"

namespace quernix::handler {
namespace {

using testing::TempDir;

const ListingEntry* find(const std::vector<ListingEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const ListingEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(ReadListingEntries, ReadsEveryEntryWithItsOwnMetadata) {
  TempDir dir;
  dir.file("plain.txt", 1234, 1594803785, 250'000'000);
  dir.file(".hidden", 0, 100);
  dir.directory("sub", 1600000000);
  std::filesystem::create_directory_symlink("sub", dir.path() / "link");
  dir.touch("link", 42);
  std::filesystem::create_symlink("missing-target", dir.path() / "dangling");
  std::string odd_name = "bad\xFF\xFEname";
  dir.file(odd_name, 3, 7);

  auto read = read_listing_entries(dir.path());
  ASSERT_TRUE(read);
  const auto& entries = *read;
  EXPECT_EQ(entries.size(), 6u);  // neither "." nor ".."
  EXPECT_FALSE(find(entries, "."));
  EXPECT_FALSE(find(entries, ".."));

  const ListingEntry* plain = find(entries, "plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, EntryKind::regular);
  EXPECT_EQ(plain->size, 1234u);
  EXPECT_EQ(plain->mtime_seconds, 1594803785);
  EXPECT_EQ(plain->mtime_nanoseconds, 250'000'000);

  ASSERT_TRUE(find(entries, ".hidden"));
  EXPECT_EQ(find(entries, ".hidden")->size, 0u);
  ASSERT_TRUE(find(entries, "sub"));
  EXPECT_EQ(find(entries, "sub")->kind, EntryKind::directory);
  EXPECT_EQ(find(entries, "sub")->mtime_seconds, 1600000000);

  // A link to a directory is shown as itself: its own kind, size and time.
  const ListingEntry* link = find(entries, "link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, EntryKind::other);
  EXPECT_EQ(link->size, 3u);  // the length of the target text "sub"
  EXPECT_EQ(link->mtime_seconds, 42);
  ASSERT_TRUE(find(entries, "dangling"));
  EXPECT_EQ(find(entries, "dangling")->kind, EntryKind::other);

  ASSERT_TRUE(find(entries, odd_name));  // the raw bytes are kept
  EXPECT_EQ(find(entries, odd_name)->size, 3u);
}

TEST(ReadListingEntries, UploadHiddenNamesAreNoEntries) {
  TempDir dir;
  dir.file(".quernix-upload-abc", 5, 100);
  dir.file(".quernix-upload-", 1, 100);
  dir.directory(".quernix-upload-d", 100);
  // Only a name that starts with the whole prefix is hidden.
  const std::vector<std::string> kShown = {".quernix-upload", "a.quernix-upload-b",
                                           "quernix-upload-c"};
  for (const std::string& name : kShown) dir.file(name, 2, 100);

  auto read = read_listing_entries(dir.path());
  ASSERT_TRUE(read);
  std::vector<std::string> names;
  for (const ListingEntry& entry : *read) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kShown);
}

TEST(ReadListingEntries, BeforeTheEpochKeepsFlooredSeconds) {
  TempDir dir;
  dir.file("old", 1, -2, 500'000'000);
  auto read = read_listing_entries(dir.path());
  ASSERT_TRUE(read);
  const auto& entries = *read;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mtime_seconds, -2);
  EXPECT_EQ(entries[0].mtime_nanoseconds, 500'000'000);
}

TEST(ReadListingEntries, EmptyDirectory) {
  TempDir dir;
  auto read = read_listing_entries(dir.path());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST(ReadListingEntries, ErrorsBecomeFailuresByKind) {
  TempDir dir;
  dir.file("file", 1, 0);
  struct Case {
    std::filesystem::path path;
    unsigned status;
  };
  const Case cases[] = {
      {dir.path() / "missing", 404}, {dir.path() / "file", 500},  // not a directory
  };
  for (const Case& c : cases) {
    auto read = read_listing_entries(c.path);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(http::status_code(http::error_io2fail(read.error()).response.status), c.status);
  }
}

// The stat step of a directory whose entries change while it is listed: "vanished" is gone by
// the time its metadata is read, "broken" and "locked" fail otherwise.
int stat_with_faults(int dir_fd, const char* name, struct stat& st) {
  const std::string n = name;
  if (n == "vanished") return ENOENT;
  if (n == "broken") return EIO;
  if (n == "locked") return EACCES;
  return stat_entry(dir_fd, name, st);
}

TEST(ReadListingEntries, EntryGoneBeforeItsMetadataIsLeftOut) {
  TempDir dir;
  dir.file("before", 1, 0);
  dir.file("vanished", 2, 0);
  dir.file("after", 3, 0);
  auto read = read_listing_entries(dir.path(), stat_with_faults);
  ASSERT_TRUE(read) << read.error().message();
  std::vector<std::string> names;
  for (const ListingEntry& e : *read) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"after", "before"}));
  EXPECT_EQ(find(*read, "after")->size, 3u);
}

TEST(ReadListingEntries, OtherErrorsOnAnEntryEndTheListing) {
  struct Case {
    const char* name;
    unsigned status;
  };
  const Case cases[] = {{"broken", 500}, {"locked", 403}};
  for (const Case& c : cases) {
    TempDir dir;
    dir.file("plain", 1, 0);
    dir.file("vanished", 1, 0);  // left out, whatever comes after it
    dir.file(c.name, 1, 0);
    auto read = read_listing_entries(dir.path(), stat_with_faults);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(http::status_code(http::error_io2fail(read.error()).response.status), c.status)
        << c.name;
  }
}

TEST(ListingReader, ReadsInStepsToTheSameEntries) {
  TempDir dir;
  for (int i = 0; i < 10; ++i) dir.file("f" + std::to_string(i), i, 0);
  auto whole = read_listing_entries(dir.path());
  ASSERT_TRUE(whole);
  auto reader = ListingReader::open(dir.path());
  ASSERT_TRUE(reader);
  int steps = 0;
  for (;;) {
    auto finished = reader->read(3);
    ASSERT_TRUE(finished);
    ++steps;
    if (*finished) break;
    ASSERT_LT(steps, 10);
  }
  EXPECT_GE(steps, 4);  // 12 items with "." and "..", three at a time
  std::vector<std::string> stepped, at_once;
  for (const ListingEntry& e : reader->entries()) stepped.push_back(e.name);
  for (const ListingEntry& e : *whole) at_once.push_back(e.name);
  EXPECT_EQ(stepped, at_once);
}

using ReadListingEntriesUnprivileged = quernix::testing::Unprivileged<>;

TEST_F(ReadListingEntriesUnprivileged, UnreadableDirectoryIsForbidden) {
  TempDir dir;
  dir.directory("locked", 0);
  ::chmod((dir.path() / "locked").c_str(), 0);
  auto read = read_listing_entries(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0700);
  ASSERT_FALSE(read);
  EXPECT_EQ(http::error_io2fail(read.error()).response.status, http::Status::forbidden);
}

TEST(FindIndexEntry, FirstExactNameInListingOrder) {
  struct Case {
    std::vector<std::string> names;
    const char* found;  // null for none
  };
  const Case cases[] = {
      {{"a", "index.html", "index.htm"}, "index.html"},
      {{"index.htm", "index.html"}, "index.htm"},
      {{"Index.html", "index.HTML", "index.html.bak", "xindex.htm"}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<ListingEntry> entries;
    for (const auto& name : c.names) entries.push_back({name, EntryKind::regular, 0, 0, 0});
    const ListingEntry* found = find_index_entry(entries);
    if (c.found) {
      ASSERT_TRUE(found) << c.found;
      EXPECT_EQ(found->name, c.found);
    } else {
      EXPECT_FALSE(found) << (found ? found->name : "");
    }
  }
}

}  // namespace
}  // namespace quernix::handler
