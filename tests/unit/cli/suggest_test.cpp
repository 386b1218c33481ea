#include "cli/suggest.hpp"

#include <gtest/gtest.h>

namespace quernix::cli {
namespace {

TEST(JaroWinkler, KnownValues) {
  EXPECT_NEAR(jaro_winkler("MARTHA", "MARHTA"), 0.9611, 1e-4);
  EXPECT_NEAR(jaro_winkler("DWAYNE", "DUANE"), 0.84, 1e-4);
  EXPECT_NEAR(jaro_winkler("DIXON", "DICKSONX"), 0.8133, 1e-4);
  EXPECT_NEAR(jaro_winkler("prot", "port"), 0.925, 1e-4);
  EXPECT_DOUBLE_EQ(jaro_winkler("port", "port"), 1.0);
  EXPECT_DOUBLE_EQ(jaro_winkler("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_winkler("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(jaro_winkler("abc", "xyz"), 0.0);
}

TEST(JaroWinkler, ComparesCodePointsNotBytes) {
  // "ä" and "ö" share their first UTF-8 byte but are different characters.
  EXPECT_DOUBLE_EQ(jaro_winkler("\xc3\xa4", "\xc3\xb6"), 0.0);
  EXPECT_DOUBLE_EQ(jaro_winkler("p\xc3\xa4", "p\xc3\xa4"), 1.0);
}

TEST(SuggestLongForm, OnlyAboveTheThreshold) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"prot", "port"},        {"cache", "nocache"},    {"thread", "threads"}, {"hepl", "help"},
      {"tryfile", "try-file"}, {"compres", "compress"}, {"idx", std::nullopt}, {"pt", std::nullopt},
      {"bogus", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [typed, expected] : cases)
    EXPECT_EQ(suggest_long_form(typed), expected) << typed;
}

}  // namespace
}  // namespace quernix::cli
