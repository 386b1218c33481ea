#include "handler/listing_times.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../support/scoped_time_zone.hpp"
#include "handler/listing_page.hpp"
#include "util/time.hpp"

namespace quernix::handler {
namespace {

std::string converted(std::int64_t seconds, std::int64_t nanoseconds) {
  auto time = util::system_time_to_date_time(seconds, nanoseconds);
  return time ? util::format_timestamp(*time) : std::string(kUnknownTimeText);
}

// Instants around a daylight-saving change, far from the epoch, with no calendar date, with
// fractions out of range, and many more than the texts have room for, so that seconds share
// places: every text is the one a conversion of its own gives, in any order and repeated.
TEST(ModifiedTimeTexts, EveryTextIsTheConversionOfItsOwnInstant) {
  testing::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Instant {
    std::int64_t seconds, nanoseconds;
  };
  std::vector<Instant> instants = {
      {1711846799, 0},
      {1711846800, 0},
      {1729990799, 999'999'999},
      {1729990800, 0},
      {0, 0},
      {-1, 500},
      {253402300800, 0},
      {-62167219201, 0},
      {1700000000, -1},
      {1700000000, 1'000'000'000},
      {std::numeric_limits<std::int64_t>::max(), 0},
      {std::numeric_limits<std::int64_t>::min(), 0},
  };
  for (std::int64_t i = 0; i < 500; ++i) instants.push_back({1'600'000'000 + i * 3607, 0});
  ModifiedTimeTexts texts;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t k = 0; k < instants.size(); ++k) {
      const Instant& at = instants[(k * 7 + static_cast<std::size_t>(round)) % instants.size()];
      char scratch[ModifiedTimeTexts::kTextMax];
      std::string text(texts.text(at.seconds, at.nanoseconds, scratch));
      ASSERT_EQ(text, converted(at.seconds, at.nanoseconds))
          << at.seconds << " s " << at.nanoseconds << " ns";
    }
  }
}

}  // namespace
}  // namespace quernix::handler
