/*
 * Checks how form-encoded text becomes a list of pairs that keeps input order, duplicates and the
 * case of names.
 */
#include "web/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quernix::web {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies names and values into plain pairs so that a whole list is compared at once.
Pairs parse(std::string_view text) {
  Pairs out;
  for (auto& pair : parse_form_urlencoded(text)) out.emplace_back(pair.name, pair.value);
  return out;
}

TEST(ParseFormUrlencoded, SplitsAndDecodesPairs) {
  struct Case {
    const char* text;
    Pairs pairs;
  };
  // Only the first "=" splits a pair. Empty pieces between "&" give no pair, but "=x" gives one
  // with an empty name.
  const Case cases[] = {
      {"", {}},
      {"sort=size&order=asc", {{"sort", "size"}, {"order", "asc"}}},
      {"sort=na+me", {{"sort", "na me"}}},
      {"a%2Bb=c%20d%2", {{"a+b", "c d%2"}}},  // an escaped "+" stays, a cut escape is kept
      {"order=", {{"order", ""}}},
      {"order", {{"order", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"&&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
      {"SORT=size&sort=name&sort=size", {{"SORT", "size"}, {"sort", "name"}, {"sort", "size"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.pairs) << c.text;
}

}  // namespace
}  // namespace quernix::web
