// The bytes of a listing page, whichever way it is produced: the whole page at once, the
// body read in pieces, or the page written out to a file. Each gives exactly the expected
// page, and the length each announces is the number of bytes it gives.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "body_text.hpp"
#include "handler/listing_body.hpp"
#include "handler/listing_file.hpp"
#include "handler/listing_page.hpp"
#include "handler/listing_sort.hpp"
#include "listing_fixture.hpp"

namespace quernix::handler {
namespace {

using testing::drain;
using testing::file_bytes;
using testing::ScopedTimeZone;

// One entry and what its row shows: the link, the text of the link, the time and the size.
struct RowCase {
  ListingEntry entry;
  std::string href;
  std::string text;
  std::string modified;
  std::string size;
};

std::string expected_row(const RowCase& c) {
  const bool directory = c.entry.kind == EntryKind::directory;
  return std::string("\n\n<tr>\n  <td><a ") + (directory ? "style=\"font-weight: bold;\"" : "") +
         " href=\"" + c.href + "\">" + c.text + "</a></td>\n  <td style=\"color:#888;\">[" +
         c.modified + "]</td>\n  <td><bold>" + c.size + "</bold></td>\n</tr>\n";
}

// Names that need escaping in their link, their text or both, valid and invalid UTF-8,
// sizes on either side of a unit's step, and times before the epoch, far ahead and without
// a calendar date.
const std::vector<RowCase>& row_cases() {
  static const std::vector<RowCase> cases = {
      {{"plain.txt", EntryKind::regular, 1234, 1594803785, 0},
       "/docs/a%20b%26c/plain.txt",
       "plain.txt",
       "2020-07-15 09:03:05",
       "1.23 kB"},
      {{"a&b <c>\"'.txt", EntryKind::regular, 0, 0, 0},
       "/docs/a%20b%26c/a%26b%20%3Cc%3E%22'.txt",
       "a&amp;b &lt;c&gt;&quot;&#x27;.txt",
       "1970-01-01 00:00:00",
       "0 B"},
      {{"caf\xC3\xA9 \xE2\x82\xAC.md", EntryKind::regular, 999'999, 1'700'000'000, 999'999'999},
       "/docs/a%20b%26c/caf%C3%A9%20%E2%82%AC.md",
       "caf\xC3\xA9 \xE2\x82\xAC.md",
       "2023-11-14 22:13:20",
       "1000 kB"},
      {{"bad\xFF\xFEname", EntryKind::regular, 1'000'000, -1, 0},
       "/docs/a%20b%26c/bad%FF%FEname",
       "bad\xEF\xBF\xBD\xEF\xBF\xBDname",
       "1969-12-31 23:59:59",
       "1 MB"},
      {{"100% #1?", EntryKind::directory, 4096, 1'600'000'000, 0},
       "/docs/a%20b%26c/100%25%20%231%3F/",
       "100% #1?/",
       "2020-09-13 12:26:40",
       "-"},
      {{"far", EntryKind::other, std::numeric_limits<std::uint64_t>::max(),
        std::numeric_limits<std::int64_t>::max(), 0},
       "/docs/a%20b%26c/far",
       "far",
       "-",
       "18.45 EB"},
      {{"\xE6\x97\xA5\xE6\x9C\xAC", EntryKind::directory, 0, 253'402'300'799, 0},
       "/docs/a%20b%26c/%E6%97%A5%E6%9C%AC/",
       "\xE6\x97\xA5\xE6\x9C\xAC/",
       "9999-12-31 23:59:59",
       "-"},
      {{"z\\back`{}", EntryKind::regular, 999'995, 86'400, 0},
       "/docs/a%20b%26c/z%5Cback%60%7B%7D",
       "z\\back`{}",
       "1970-01-02 00:00:00",
       "1000 kB"},
  };
  return cases;
}

const std::string kHead =
    "<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0, "
    "minimum-scale=1.0, maximum-scale=1.0, user-scalable=no\"/>\n"
    "  <style> a { text-decoration:none; } </style>\n</head>\n<body>\n  "
    "\n<form style=\"margin-top:1em; margin-bottom:1em;\" action=\"/docs/a%20b%26c\" "
    "method=\"POST\" enctype=\"multipart/form-data\">\n"
    "  <input type=\"file\" name=\"files\" accept=\"*\" multiple />\n"
    "  <input type=\"submit\" value=\"Upload\" />\n</form>\n"
    "\n  <div><a href=\"/\"><strong>[Root]</strong></a> / <a href=\"/docs/\">"
    "<strong>docs</strong></a> / a b&amp;c</div>\n  <hr />\n  <table>\n    "
    "\n<tr>\n  <th><a href=\"/docs/a%20b%26c/?sort=name&order=asc\">Name</a></th>\n"
    "  <th><a href=\"/docs/a%20b%26c/?sort=modified&order=desc\">Last modified</a></th>\n"
    "  <th><a href=\"/docs/a%20b%26c/?sort=size&order=desc\">Size</a></th>\n</tr>\n"
    "<tr><td style=\"border-top:1px dashed #BBB;\" colspan=\"5\"></td></tr>\n"
    "\n    \n<tr>\n  <td><a href=\"/docs/\"><strong>[Up]</strong></a></td>\n"
    "  <td></td>\n  <td></td>\n</tr>\n";
const std::string kEnd = "\n  </table>\n</body>\n</html>\n";

TEST(ListingBytes, EveryWayOfWritingAPageGivesTheExpectedBytesAndItsCountedLength) {
  ScopedTimeZone zone("UTC0");
  testing::TempDir tmp;
  testing::ScopedTmpDir in_tmp(tmp.path().string());
  const std::vector<std::string> components = {"docs", "a b&c"};
  const ListingPageOptions options{.upload = true, .header = OrderLabels{"asc", "desc", "desc"}};
  struct Order {
    const char* what;
    std::optional<SortField> field;
    bool descending;
    std::vector<std::size_t> rows;  // the order of row_cases() on the page
  };
  const Order orders[] = {
      {"as read", std::nullopt, false, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"name ascending", SortField::name, false, {4, 1, 3, 2, 5, 0, 7, 6}},
      {"name descending", SortField::name, true, {6, 7, 0, 5, 2, 3, 1, 4}},
      {"modified ascending", SortField::modified, false, {3, 1, 7, 0, 4, 2, 6, 5}},
      {"modified descending", SortField::modified, true, {5, 6, 2, 4, 0, 7, 1, 3}},
      {"size ascending", SortField::size, false, {6, 4, 1, 0, 7, 2, 3, 5}},
      {"size descending", SortField::size, true, {5, 3, 2, 7, 0, 1, 4, 6}},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.what);
    std::vector<ListingEntry> entries;
    for (const RowCase& c : row_cases()) entries.push_back(c.entry);
    if (order.field) sort_entries(entries, *order.field, order.descending);
    std::string expected = kHead;
    for (std::size_t i : order.rows) expected += expected_row(row_cases()[i]);
    expected += kEnd;

    EXPECT_EQ(build_listing_page(components, entries, options), expected);
    for (std::size_t span : {std::size_t{1}, std::size_t{61}, std::size_t{65'536}}) {
      ListingBody body(ListingPage(components, options), entries);
      EXPECT_EQ(body.length(), expected.size()) << span;
      EXPECT_EQ(drain(body, span), expected) << span;
    }
    auto file = write_listing_file(ListingPage(components, options), entries);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->length, expected.size());
    EXPECT_EQ(file_bytes(file->fd.get(), file->length), expected);
  }
}

// Each row alone: its counted size is its length, and it is the expected row.
TEST(ListingBytes, EachRowIsCountedAsWritten) {
  ScopedTimeZone zone("UTC0");
  const std::vector<std::string> components = {"docs", "a b&c"};
  ListingPage page(components, {});
  for (const RowCase& c : row_cases()) {
    std::string written;
    page.append_row(written, row_of(c.entry));
    EXPECT_EQ(written, expected_row(c));
    EXPECT_EQ(page.row_size(row_of(c.entry)), written.size()) << written;
  }
}

}  // namespace
}  // namespace quernix::handler
