#include "web/http_date.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quernix::web {
namespace {

constexpr std::int64_t kNow2024 = 1717200000;  // 2024-06-01

TEST(HttpDate, FormatsImfFixdate) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  for (Case c : {
           Case{1600000000, "Sun, 13 Sep 2020 12:26:40 GMT"},
           Case{0, "Thu, 01 Jan 1970 00:00:00 GMT"},
           Case{-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
           Case{-2208988800, "Mon, 01 Jan 1900 00:00:00 GMT"},
           Case{951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
           Case{253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
           // Either side of the four-digit years.
           Case{253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},
           Case{-30610224000, "Wed, 01 Jan 1000 00:00:00 GMT"},
           Case{-30610224001, "Tue, 31 Dec 0999 23:59:59 GMT"},
           Case{-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
           Case{-62167219201, "Fri, 31 Dec -0001 23:59:59 GMT"},
       }) {
    EXPECT_EQ(format_http_date(c.seconds), c.text) << c.seconds;
  }
}

TEST(HttpDate, FormatsExtremeTimesWithoutOverflow) {
  EXPECT_EQ(format_http_date(std::numeric_limits<std::int64_t>::max()),
            "Sun, 04 Dec 292277026596 15:30:07 GMT");
  EXPECT_EQ(format_http_date(std::numeric_limits<std::int64_t>::min()),
            "Sun, 27 Jan -292277022657 08:29:52 GMT");
}

TEST(HttpDate, TheMemoGivesEachInstantItsOwnText) {
  HttpDateMemo memo;
  for (std::int64_t t : {std::int64_t{1600000000}, std::int64_t{1600000000}, std::int64_t{0},
                         std::int64_t{1600000001}, std::int64_t{1600000000}, std::int64_t{0}}) {
    EXPECT_EQ(memo.text(t), format_http_date(t)) << t;
  }
}

TEST(HttpDate, ParsesWhatItFormats) {
  for (std::int64_t t = -2208988800; t < 4102444800; t += 86400 * 37 + 3671) {
    EXPECT_EQ(parse_http_date(format_http_date(t), kNow2024), t) << format_http_date(t);
  }
}

TEST(HttpDate, ParsesTheThreeForms) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  for (Case c : {
           Case{"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
           Case{"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
           Case{"Sun Nov  6 08:49:37 1994", 784111777},
           Case{"Sun Nov 06 08:49:37 1994", 784111777},
           Case{"Tue, 14 Nov 2023 22:13:20 GMT", 1700000000},
           // A two-digit year up to 50 years ahead stays in this century, beyond that it is
           // the century before.
           Case{"Monday, 01-Jan-74 00:00:00 GMT", 3281990400},
           Case{"Wednesday, 01-Jan-75 00:00:00 GMT", 157766400},
           Case{"Wednesday, 06-Nov-30 08:49:37 GMT", 1920185377},
       }) {
    EXPECT_EQ(parse_http_date(c.text, kNow2024), c.seconds) << c.text;
  }
}

TEST(HttpDate, RejectsMalformedDates) {
  for (const char* text : {
           "",
           "Sun, 06 Nov 1994 08:49:37",         // no zone
           "Sun, 06 Nov 1994 08:49:37 UTC",     // another zone
           "Sun, 06 Nov 1994 08:49:37 gmt",     // zone is case-sensitive
           "sun, 06 Nov 1994 08:49:37 GMT",     // day name is case-sensitive
           "Sun, 06 nov 1994 08:49:37 GMT",     // month name is case-sensitive
           "Sun, 6 Nov 1994 08:49:37 GMT",      // one-digit day
           "Sun, 06 Nov 94 08:49:37 GMT",       // two-digit year in IMF-fixdate
           "Sun,  06 Nov 1994 08:49:37 GMT",    // extra blank
           "Sun, 06 Nov 1994 08:49:37 GMT ",    // trailing text
           "Mon, 06 Nov 1994 08:49:37 GMT",     // wrong day of the week
           "Sun, 31 Nov 1994 08:49:37 GMT",     // no such day
           "Thu, 29 Feb 2001 00:00:00 GMT",     // not a leap year
           "Sun, 06 Nov 1994 24:00:00 GMT",     // hour out of range
           "Sun, 06 Nov 1994 08:60:00 GMT",     // minute out of range
           "Sun, 06 Nov 1994 08:49:3x GMT",     // not a digit
           "Sun, 06-Nov-94 08:49:37 GMT",       // RFC 850 needs the long day name
           "Sunday, 06-Nov-1994 08:49:37 GMT",  // RFC 850 has a two-digit year
           "Sun Nov  6 08:49:37 1994 GMT",      // asctime has no zone
           "Sun Nov 6 08:49:37 1994",           // asctime pads the day
           "1600000000",
       }) {
    EXPECT_EQ(parse_http_date(text, kNow2024), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quernix::web
