#include "handler/markup_template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quernix::handler {
namespace {

template <MarkupText Text, class... Values>
std::string filled(const Values&... values) {
  std::string out;
  Markup<Text>::fill(out, values...);
  return out;
}

TEST(Markup, SlotsAreFilledByNameWhereverTheyStand) {
  EXPECT_EQ(filled<"no slots here">(), "no slots here");
  EXPECT_EQ((filled<"${a}">(slot<"a">("x"))), "x");
  EXPECT_EQ((filled<"${a} and ${b}">(slot<"b">("2"), slot<"a">("1"))), "1 and 2");
  EXPECT_EQ((filled<"<${a}${b}${a}>">(slot<"a">("1"), slot<"b">("2"))), "<121>");
  EXPECT_EQ((filled<"a ${x}">(slot<"x">(std::string()))), "a ");
  // Braces that do not follow '$' are markup.
  EXPECT_EQ((filled<"a { b } ${c}}">(slot<"c">("{}"))), "a { b } {}}");
}

TEST(Markup, AppendsAndCallsEachWriterAtItsPlace) {
  std::string out = "before|";
  int calls = 0;
  auto length_so_far = [&](std::string& o) {
    ++calls;
    o += std::to_string(o.size());
  };
  Markup<"[${n}] ${text} [${n}]">::fill(out, slot<"n">(length_so_far),
                                        slot<"text">(std::string("kept")));
  EXPECT_EQ(out, "before|[8] kept [17]");
  EXPECT_EQ(calls, 2);
}

TEST(Markup, WritesWhereItIsToldWhatFillAppends) {
  using Text = Markup<"<a href=\"${link}\">${name}</a>${tail}">;
  EXPECT_EQ(Text::LITERAL_BYTES, std::string("<a href=\"\"></a>").size());
  std::string filled;
  Text::fill(filled, slot<"link">("x/y"), slot<"name">([](std::string& out) { out += "N"; }),
             slot<"tail">(""));
  char buffer[64];
  char* end =
      Text::write(buffer, slot<"tail">(""), slot<"link">("x/y"), slot<"name">([](char* out) {
                    *out = 'N';
                    return out + 1;
                  }));
  EXPECT_EQ(std::string(buffer, end), filled);
  EXPECT_EQ(filled, "<a href=\"x/y\">N</a>");
}

}  // namespace
}  // namespace quernix::handler
