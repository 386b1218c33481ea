#include "util/byte_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quernix::util {
namespace {

TEST(ByteSizeText, DecimalUnitsWithTwoDecimalsRoundedHalfEven) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {999, "999 B"},
      {1000, "1 kB"},
      {1024, "1.02 kB"},
      {1125, "1.12 kB"},  // 1.125 is exact: the tie goes to the even digit
      {1375, "1.38 kB"},  // likewise, upwards
      {2675, "2.67 kB"},  // 2.675 is stored a little below the tie
      {1135, "1.14 kB"},  // 1.135 is stored a little above the tie
      {1005, "1 kB"},     // 1.00499... drops its zeros and the point
      {4096, "4.1 kB"},
      {2500, "2.5 kB"},
      {999'999, "1000 kB"},
      {999'994, "999.99 kB"},
      {999'995, "1000 kB"},      // 999.995 rounds up into four digits, still in kB
      {999'999'999, "1000 MB"},  // just below a power of 1000: still the smaller unit
      {1'000'000'001, "1 GB"},   // just above it
      {999'999'999'999, "1000 GB"},
      {1'000'000, "1 MB"},
      {1'048'576, "1.05 MB"},
      {123'456'789, "123.46 MB"},
      {1'000'000'000, "1 GB"},
      {1'000'000'000'000, "1 TB"},
      {1'000'000'000'000'000, "1 PB"},
      {1'000'000'000'000'000'000, "1 EB"},
      {std::numeric_limits<std::uint64_t>::max(), "18.45 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

TEST(ByteSizeText, AppendsToExistingText) {
  std::string out = "[";
  append_byte_size(out, 4096);
  EXPECT_EQ(out, "[4.1 kB");
}

}  // namespace
}  // namespace quernix::util
