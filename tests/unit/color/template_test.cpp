#include "color/template.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quernix::color {
namespace {

const Style kBoldGreen{Colour::green, true};
const Style kBoldRed{Colour::red, true};
const Style kYellow{Colour::yellow, false};

// One template read once and filled with several argument lists, each appended to a buffer
// that already holds earlier text: every fill must give what composing afresh gives, and must
// keep what the buffer held.
TEST(Template, FilledRepeatedlyIntoOneBufferGivesWhatComposeGives) {
  struct Case {
    std::string_view templ;
    std::vector<std::vector<Arg>> fills;
  };
  const std::vector<Case> cases = {
      {"[{}] - {} - {} - {} {}",
       {{{"2020-07-15 09:03:05", std::nullopt},
         {"127.0.0.1", std::nullopt},
         {"200", kBoldGreen},
         {"GET", std::nullopt},
         {"/a b", std::nullopt}},
        {{"2020-07-15 09:03:06", std::nullopt},
         {"::1", std::nullopt},
         {"404", kBoldRed},
         {"POST", std::nullopt},
         {"", std::nullopt}},
        {{"t", std::nullopt},
         {"p", std::nullopt},
         {"", kBoldRed},
         {"HEAD", kYellow},
         {"/x", Style{std::nullopt, true}},
         {"extra", kBoldGreen}}}},
      {"{{{}}}{}", {{{"a", kYellow}, {"b", std::nullopt}}, {{"", std::nullopt}, {"c", kBoldRed}}}},
      {"no placeholders {{}}", {{}, {{"ignored", std::nullopt}}}},
      {"{}", {{{"only", std::nullopt}}}},
      {"", {{}}},
  };
  for (const Case& c : cases) {
    auto parsed = Template::parse(c.templ);
    ASSERT_TRUE(parsed) << c.templ;
    std::string buffer = "kept|";
    std::string expected = buffer;
    for (const std::vector<Arg>& args : c.fills) {
      auto composed = compose(c.templ, args, false);
      ASSERT_TRUE(composed) << c.templ;
      expected += *composed;
      EXPECT_TRUE(parsed->append(buffer, args)) << c.templ;
      EXPECT_EQ(buffer, expected) << c.templ;
    }
  }
}

TEST(Template, ParseRefusesMalformedBraces) {
  struct Case {
    std::string_view templ;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"{0}", "{{ not closed"}, {"a{", "{{ not closed"},  {"{}{x", "{{ not closed"},
      {"a}b", "}} not closed"}, {"{}}", "}} not closed"}, {"}", "}} not closed"},
  };
  for (const Case& c : cases) {
    auto parsed = Template::parse(c.templ);
    ASSERT_FALSE(parsed) << c.templ;
    EXPECT_EQ(parsed.error().message, c.message) << c.templ;
  }
}

TEST(Template, TooFewArgumentsLeaveTheBufferAsItWas) {
  auto parsed = Template::parse("{} and {}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->placeholders(), 2u);
  std::string buffer = "before";
  const std::vector<Arg> one = {{"x", kBoldRed}};
  auto filled = parsed->append(buffer, one);
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error().message, "Not enough arguments (need more than 1)");
  EXPECT_EQ(buffer, "before");
}

}  // namespace
}  // namespace quernix::color
