#include "handler/listing_page.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "handler/listing_entries.hpp"
#include "handler/listing_sort.hpp"
#include "listing_fixture.hpp"

namespace quernix::handler {
namespace {

using testing::ScopedTimeZone;
using testing::TempDir;

const std::string kPageStart =
    "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0, "
    "minimum-scale=1.0, maximum-scale=1.0, user-scalable=no\"/>\n"
    "  <style> a { text-decoration:none; } </style>\n</head>\n<body>\n  ";
const std::string kPageEnd = "\n  </table>\n</body>\n</html>\n";
const OrderLabels kDefaultLabels = {"asc", "desc", "desc"};

// The text between the first occurrence of `from` and the next `to` after it.
std::string between(const std::string& page, const std::string& from, const std::string& to) {
  std::size_t start = page.find(from);
  if (start == std::string::npos) return "<missing " + from + ">";
  start += from.size();
  return page.substr(start, page.find(to, start) - start);
}

std::string breadcrumb(const std::vector<std::string>& components) {
  return between(build_listing_page(components, {}, {}), "<div>", "</div>");
}

ListingEntry file(std::string name, std::uint64_t size = 0, std::int64_t mtime = 0) {
  return {std::move(name), EntryKind::regular, size, mtime, 0};
}

TEST(ListingPage, WholePageOfASortedDirectory) {
  ScopedTimeZone zone("UTC0");
  TempDir dir;
  dir.file("b.txt", 4096, 1594803785, 999'999'999);
  dir.file("a b&c.txt", 0, 0);
  dir.directory("sub", 1600000000);
  auto entries = *read_listing_entries(dir.path());
  sort_entries(entries, SortField::name, true);

  std::vector<std::string> components = {"docs"};
  std::string page =
      build_listing_page(components, entries, {.upload = true, .header = kDefaultLabels});
  EXPECT_EQ(page,
            kPageStart +
                "\n<form style=\"margin-top:1em; margin-bottom:1em;\" action=\"/docs\" "
                "method=\"POST\" enctype=\"multipart/form-data\">\n"
                "  <input type=\"file\" name=\"files\" accept=\"*\" multiple />\n"
                "  <input type=\"submit\" value=\"Upload\" />\n</form>\n"
                "\n  <div><a href=\"/\"><strong>[Root]</strong></a> / docs</div>\n"
                "  <hr />\n  <table>\n    "
                "\n<tr>\n  <th><a href=\"/docs/?sort=name&order=asc\">Name</a></th>\n"
                "  <th><a href=\"/docs/?sort=modified&order=desc\">Last modified</a></th>\n"
                "  <th><a href=\"/docs/?sort=size&order=desc\">Size</a></th>\n</tr>\n"
                "<tr><td style=\"border-top:1px dashed #BBB;\" colspan=\"5\"></td></tr>\n"
                "\n    "
                "\n<tr>\n  <td><a href=\"/\"><strong>[Up]</strong></a></td>\n"
                "  <td></td>\n  <td></td>\n</tr>\n"
                "\n"
                "\n<tr>\n  <td><a style=\"font-weight: bold;\" href=\"/docs/sub/\">sub/</a></td>\n"
                "  <td style=\"color:#888;\">[2020-09-13 12:26:40]</td>\n"
                "  <td><bold>-</bold></td>\n</tr>\n"
                "\n"
                "\n<tr>\n  <td><a  href=\"/docs/b.txt\">b.txt</a></td>\n"
                "  <td style=\"color:#888;\">[2020-07-15 09:03:05]</td>\n"
                "  <td><bold>4.1 kB</bold></td>\n</tr>\n"
                "\n"
                "\n<tr>\n  <td><a  href=\"/docs/a%20b%26c.txt\">a b&amp;c.txt</a></td>\n"
                "  <td style=\"color:#888;\">[1970-01-01 00:00:00]</td>\n"
                "  <td><bold>0 B</bold></td>\n</tr>\n" +
                kPageEnd);
}

TEST(ListingPage, EmptyRootWithoutSortOrUpload) {
  std::string page = build_listing_page({}, {}, {});
  EXPECT_EQ(page, kPageStart +
                      "\n  <div><a href=\"/\"><strong>[Root]</strong></a></div>\n"
                      "  <hr />\n  <table>\n    \n    <tr><td>&nbsp;</td></tr>" +
                      kPageEnd);
}

TEST(ListingPage, RootHasSpacerRowRootLinksAndSlashAction) {
  std::vector<ListingEntry> entries = {file("a b&c.txt"), {"x?y", EntryKind::directory, 0, 0, 0}};
  std::string page = build_listing_page({}, entries, {.upload = true, .header = kDefaultLabels});
  EXPECT_NE(page.find("action=\"/\" method=\"POST\""), std::string::npos);
  EXPECT_NE(page.find("<th><a href=\"/?sort=name&order=asc\">Name</a></th>"), std::string::npos);
  EXPECT_NE(page.find("<th><a href=\"/?sort=size&order=desc\">Size</a></th>"), std::string::npos);
  EXPECT_NE(page.find("\n    <tr><td>&nbsp;</td></tr>\n\n<tr>"), std::string::npos);
  EXPECT_EQ(page.find("[Up]"), std::string::npos);
  EXPECT_NE(page.find("<a  href=\"/a%20b%26c.txt\">a b&amp;c.txt</a>"), std::string::npos);
  EXPECT_NE(page.find("<a style=\"font-weight: bold;\" href=\"/x%3Fy/\">x?y/</a>"),
            std::string::npos);
}

TEST(ListingPage, UpLinkByDepth) {
  struct Case {
    std::vector<std::string> components;
    std::string up;
  };
  const Case cases[] = {
      {{"docs"}, "/"},
      {{"a", "b c"}, "/a/"},
      {{"a", "b", "c"}, "/a/b/"},
      {{"x&y", "#", "z"}, "/x%26y/%23/"},
  };
  for (const Case& c : cases) {
    std::string page = build_listing_page(c.components, {}, {});
    EXPECT_EQ(between(page, "<td><a href=\"", "\"><strong>[Up]"), c.up);
    EXPECT_EQ(page.find("<tr><td>&nbsp;</td></tr>"), std::string::npos);
  }
}

TEST(ListingPage, BreadcrumbLinksEveryAncestorAndEndsInPlainText) {
  EXPECT_EQ(breadcrumb({}), "<a href=\"/\"><strong>[Root]</strong></a>");
  EXPECT_EQ(breadcrumb({"docs", "a&b", "2020"}),
            "<a href=\"/\"><strong>[Root]</strong></a>"
            " / <a href=\"/docs/\"><strong>docs</strong></a>"
            " / <a href=\"/docs/a%26b/\"><strong>a&amp;b</strong></a>"
            " / 2020");
  EXPECT_EQ(breadcrumb({"<b>", "'q'"}),
            "<a href=\"/\"><strong>[Root]</strong></a>"
            " / <a href=\"/%3Cb%3E/\"><strong>&lt;b&gt;</strong></a> / &#x27;q&#x27;");
}

TEST(ListingPage, HeaderLinksUseTheLabelsAndDirectoryLink) {
  std::vector<std::string> components = {"docs", "a b"};
  std::string page = build_listing_page(
      components, {}, {.upload = false, .header = OrderLabels{"desc", "asc", "desc"}});
  EXPECT_NE(page.find("href=\"/docs/a%20b/?sort=name&order=desc\">Name<"), std::string::npos);
  EXPECT_NE(page.find("href=\"/docs/a%20b/?sort=modified&order=asc\">Last modified<"),
            std::string::npos);
  EXPECT_NE(page.find("href=\"/docs/a%20b/?sort=size&order=desc\">Size<"), std::string::npos);
}

TEST(ListingPage, WithoutSortThereIsNoHeaderOrSeparatorAndOrderIsKept) {
  std::vector<ListingEntry> entries = {file("z"), file("a"), file("m")};
  std::string page = build_listing_page({}, entries, {});
  EXPECT_EQ(page.find("<th>"), std::string::npos);
  EXPECT_EQ(page.find("dashed"), std::string::npos);
  std::size_t z = page.find(">z<"), a = page.find(">a<"), m = page.find(">m<");
  ASSERT_NE(m, std::string::npos);
  EXPECT_LT(z, a);
  EXPECT_LT(a, m);
  EXPECT_EQ(page.find("<form"), std::string::npos);
}

TEST(ListingPage, NonUtf8NameIsShownLossilyAndLinkedByItsBytes) {
  std::vector<ListingEntry> entries = {file("bad\xFF&.txt", 5)};
  std::vector<std::string> components = {"d\xFE"};
  std::string page =
      build_listing_page(components, entries, {.upload = true, .header = std::nullopt});
  EXPECT_NE(page.find("<a  href=\"/d%FE/bad%FF%26.txt\">bad\xEF\xBF\xBD&amp;.txt</a>"),
            std::string::npos);
  EXPECT_NE(page.find("</a> / d\xEF\xBF\xBD</div>"), std::string::npos);
  EXPECT_NE(page.find("action=\"/d%FE\""), std::string::npos);
}

TEST(ListingPage, TimeWithoutCalendarDateShowsPlaceholder) {
  std::vector<ListingEntry> entries = {
      file("far", 1, std::numeric_limits<std::int64_t>::max()),
      file("near", 1, 0),
  };
  std::string page = build_listing_page({}, entries, {});
  EXPECT_NE(page.find(">far</a></td>\n  <td style=\"color:#888;\">[" +
                      std::string(kUnknownTimeText) + "]</td>"),
            std::string::npos);
  EXPECT_NE(page.find(">near</a>"), std::string::npos);
}

TEST(ListingPage, DirectoriesShowADashWhateverTheirSize) {
  std::vector<ListingEntry> entries = {{"d", EntryKind::directory, 123456, 0, 0},
                                       {"l", EntryKind::other, 123456, 0, 0},
                                       file("z", 0)};
  std::string page = build_listing_page({}, entries, {});
  EXPECT_NE(page.find("href=\"/d/\">d/</a></td>\n  <td style=\"color:#888;\">["),
            std::string::npos);
  EXPECT_NE(page.find("<a  href=\"/l\">l</a>"), std::string::npos);  // a link is not bold
  EXPECT_NE(between(page, ">d/</a>", "</tr>").find("<bold>-</bold>"), std::string::npos);
  EXPECT_NE(between(page, ">l</a>", "</tr>").find("<bold>123.46 kB</bold>"), std::string::npos);
  EXPECT_NE(between(page, ">z</a>", "</tr>").find("<bold>0 B</bold>"), std::string::npos);
}

// Names made only of the bytes that grow the most, at the longest a name can be, in a
// directory's row and a file's, with the longest time and size texts: each row stays within
// the room it asks for, and writing it gives what appending it gives.
TEST(ListingPage, EveryRowFitsTheRoomItAsksFor) {
  ScopedTimeZone zone("UTC0");
  std::vector<std::string> components = {"a & b", "c<d>"};
  ListingPage page(components, {.upload = true, .header = kDefaultLabels});
  for (char byte : {'\'', '"', '&', '<', '\xFF', '\x80', '\x01', ' ', 'a'}) {
    for (EntryKind kind : {EntryKind::directory, EntryKind::regular}) {
      std::string name(255, byte);
      ListingRow row{name, kind, std::numeric_limits<std::uint64_t>::max(),
                     std::numeric_limits<std::int64_t>::min() / 2, 0};
      std::string appended;
      page.append_row(appended, row);
      std::string room(page.row_bound(row), '\0');
      char* end = page.write_row(room.data(), row);
      ASSERT_LE(static_cast<std::size_t>(end - room.data()), room.size()) << int(byte);
      EXPECT_EQ(std::string(room.data(), end), appended) << int(byte);
    }
  }
}

// The counted size of a row is the length of the row as written, for names that need
// escaping in their link, their text or both, or a repair of their UTF-8, sizes on either
// side of each unit's step, and times far back, far ahead, or without a calendar date.
TEST(ListingPage, ACountedRowIsAsLongAsTheWrittenRow) {
  ScopedTimeZone zone("UTC0");
  const std::vector<std::string> names = {
      "plain.txt",
      "a&b<c>d\"e'f",
      "100% #1?.txt",
      "caf\xC3\xA9 \xE2\x82\xAC",
      "bad\xFF\xC3(\xED\xA0\x80\xF0\x9F\x98",
      "\x80&\xFE<",
      "\x01\x1F\x7F tab\t",
      std::string(255, '&'),
      std::string(255, '\xE9'),
      "",
  };
  const std::vector<std::uint64_t> sizes = {0,
                                            999,
                                            1000,
                                            1004,
                                            1005,
                                            999'994,
                                            999'995,
                                            999'999,
                                            1'000'000,
                                            999'995'000'000,
                                            std::numeric_limits<std::uint64_t>::max()};
  struct Instant {
    std::int64_t seconds;
    std::int64_t nanoseconds;
  };
  const std::vector<Instant> times = {{0, 0},
                                      {-2'208'988'800, 999'999'999},
                                      {253'402'300'799, 0},
                                      {std::numeric_limits<std::int64_t>::max(), 0},
                                      {std::numeric_limits<std::int64_t>::min(), 0},
                                      {1'700'000'000, -1},
                                      {1'700'000'000, 2'000'000'000}};
  for (const std::vector<std::string>& components :
       {std::vector<std::string>{}, std::vector<std::string>{"x y", "\xFF&"}}) {
    ListingPage page(components, {});
    for (const std::string& name : names) {
      for (EntryKind kind : {EntryKind::directory, EntryKind::regular, EntryKind::other}) {
        for (std::uint64_t size : sizes) {
          for (Instant at : times) {
            ListingRow row{name, kind, size, at.seconds, at.nanoseconds};
            std::size_t counted = page.row_size(row);
            std::string written;
            page.append_row(written, row);
            ASSERT_EQ(counted, written.size()) << written;
            ASSERT_EQ(page.row_size(row), counted) << written;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quernix::handler
