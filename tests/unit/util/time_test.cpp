#include "util/time.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include "../support/scoped_time_zone.hpp"

namespace quernix::util {
namespace {

using quernix::testing::ScopedTimeZone;

std::string text_of(std::int64_t seconds, std::int64_t nanoseconds = 0) {
  auto time = system_time_to_date_time(seconds, nanoseconds);
  return time ? format_timestamp(*time) : "none";
}

TEST(SystemTimeToDateTime, InUtcFloorsToTheSecondAndKeepsNanoseconds) {
  ScopedTimeZone zone("UTC0");
  struct Case {
    std::int64_t seconds, nanoseconds;
    const char* text;
    std::uint32_t nanosecond;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01 00:00:00", 0},
      // 1.5 s before the epoch, written as a signed distance and as stat writes it.
      {-1, -500'000'000, "1969-12-31 23:59:58", 500'000'000},
      {-2, 500'000'000, "1969-12-31 23:59:58", 500'000'000},
      {0, -1, "1969-12-31 23:59:59", 999'999'999},
      {-1, 0, "1969-12-31 23:59:59", 0},
      {1594803785, 999'999'999, "2020-07-15 09:03:05", 999'999'999},
      {1594803785, 1'000'000'000, "2020-07-15 09:03:06", 0},
      {951782400, 0, "2000-02-29 00:00:00", 0},
  };
  for (const Case& c : cases) {
    auto time = system_time_to_date_time(c.seconds, c.nanoseconds);
    ASSERT_TRUE(time) << c.seconds << " " << c.nanoseconds;
    EXPECT_EQ(format_timestamp(*time), c.text) << c.seconds << " " << c.nanoseconds;
    EXPECT_EQ(time->nanosecond, c.nanosecond) << c.seconds << " " << c.nanoseconds;
    EXPECT_EQ(time->utc_offset, 0);
  }
}

TEST(SystemTimeToDateTime, FillsEveryField) {
  ScopedTimeZone zone("UTC0");
  auto time = system_time_to_date_time(1594803785, 123);
  ASSERT_TRUE(time);
  EXPECT_EQ(*time, (LocalDateTime{2020, 7, 15, 9, 3, 5, 123, 0}));
}

TEST(SystemTimeToDateTime, FixedOffsetZone) {
  ScopedTimeZone zone("<+02>-2");
  auto time = system_time_to_date_time(0, 0);
  ASSERT_TRUE(time);
  EXPECT_EQ(format_timestamp(*time), "1970-01-01 02:00:00");
  EXPECT_EQ(time->utc_offset, 7200);
}

TEST(SystemTimeToDateTime, UsesTheOffsetInForceAtEachInstant) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) {
    GTEST_SKIP() << "no Europe/Berlin in the zone database";
  }
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    std::int64_t seconds;
    const char* text;
    std::int32_t offset;
  };
  const Case cases[] = {
      {1616893199, "2021-03-28 01:59:59", 3600},  // the last second before summer time
      {1616893200, "2021-03-28 03:00:00", 7200},
      {1635640200, "2021-10-31 02:30:00", 7200},  // the same text an hour apart
      {1635643800, "2021-10-31 02:30:00", 3600},
  };
  for (const Case& c : cases) {
    auto time = system_time_to_date_time(c.seconds, 0);
    ASSERT_TRUE(time) << c.seconds;
    EXPECT_EQ(format_timestamp(*time), c.text) << c.seconds;
    EXPECT_EQ(time->utc_offset, c.offset) << c.seconds;
  }
}

TEST(SystemTimeToDateTime, YearsOutsideFourDigitsCarryASign) {
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(text_of(253402300800), "+10000-01-01 00:00:00");
  EXPECT_EQ(text_of(253402300799), "9999-12-31 23:59:59");
  EXPECT_EQ(text_of(-62167219200), "0000-01-01 00:00:00");
  EXPECT_EQ(text_of(-62167219201), "-0001-12-31 23:59:59");
  EXPECT_EQ(text_of(-62198755200), "-0001-01-01 00:00:00");
  EXPECT_EQ(text_of(-30610310400), "0999-12-31 00:00:00");
}

TEST(SystemTimeToDateTime, InstantWithoutCalendarDateGivesNothing) {
  ScopedTimeZone zone("UTC0");
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(system_time_to_date_time(max, 0));
  EXPECT_FALSE(system_time_to_date_time(min, 0));
  EXPECT_FALSE(system_time_to_date_time(min, -1));  // flooring would overflow
  EXPECT_FALSE(system_time_to_date_time(max, 1'000'000'000));
  EXPECT_EQ(kNoSuchLocalTime, "No such local time");
}

TEST(FormatTimestamp, PadsEveryField) {
  struct Case {
    LocalDateTime time;
    const char* text;
  };
  const Case cases[] = {
      {{2020, 7, 5, 9, 3, 5, 999'999'999, 0}, "2020-07-05 09:03:05"},
      {{1, 1, 1, 0, 0, 0, 0, 0}, "0001-01-01 00:00:00"},
      {{12345, 12, 31, 23, 59, 59, 0, 0}, "+12345-12-31 23:59:59"},
      {{-12345, 1, 1, 0, 0, 0, 0, 0}, "-12345-01-01 00:00:00"},
      {{-10, 1, 1, 0, 0, 0, 0, 0}, "-0010-01-01 00:00:00"},
      {{std::numeric_limits<std::int64_t>::min(), 1, 1, 0, 0, 0, 0, 0},
       "-9223372036854775808-01-01 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_timestamp(c.time), c.text);
}

TEST(NowString, IsTheClockReadingInTheTimestampFormat) {
  ScopedTimeZone zone("<+02>-2");
  struct timespec before, after;
  ::clock_gettime(CLOCK_REALTIME, &before);
  std::string now = now_string();
  ::clock_gettime(CLOCK_REALTIME, &after);
  bool matched = false;
  for (auto s = before.tv_sec; s <= after.tv_sec; ++s) matched = matched || now == text_of(s);
  EXPECT_TRUE(matched) << now;
  EXPECT_EQ(now.size(), 19u);
}

// One clock fed a sequence of seconds, as a worker's requests read them: repeats, the next
// second, a step back, a daylight-saving change and a second without a calendar date. Every
// text must be what a fresh conversion gives, never the text kept from an earlier second.
TEST(TimestampClock, GivesTheTextOfEachSecondItIsAskedFor) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Step {
    std::int64_t seconds;
    const char* text;
  };
  constexpr std::int64_t kSpring = 1585443600;  // 2020-03-29 01:00:00 UTC, clocks go to 03:00
  const Step steps[] = {
      {1594803785, "2020-07-15 11:03:05"},
      {1594803785, "2020-07-15 11:03:05"},
      {1594803786, "2020-07-15 11:03:06"},
      {1594803785, "2020-07-15 11:03:05"},
      {kSpring - 1, "2020-03-29 01:59:59"},
      {kSpring, "2020-03-29 03:00:00"},
      {kSpring, "2020-03-29 03:00:00"},
      {std::numeric_limits<std::int64_t>::max(), "No such local time"},
      {std::numeric_limits<std::int64_t>::max(), "No such local time"},
      {0, "1970-01-01 01:00:00"},
  };
  TimestampClock clock;
  for (const Step& step : steps) {
    EXPECT_EQ(clock.text_at(step.seconds), step.text) << step.seconds;
  }
}

TEST(TimestampClock, NowIsWhatNowStringShows) {
  ScopedTimeZone zone("<+02>-2");
  TimestampClock clock;
  for (int i = 0; i < 3; ++i) {
    std::string before = now_string();
    std::string now(clock.now());
    std::string after = now_string();
    EXPECT_TRUE(now == before || now == after) << before << " " << now << " " << after;
  }
}

}  // namespace
}  // namespace quernix::util
