#include "handler/markup_template.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/text_sink.hpp"

namespace quernix::handler {
namespace {

template <MarkupText Text, class... Values>
std::string filled(const Values&... values) {
  std::string out;
  util::StringSink sink(out);
  Markup<Text>::put(sink, values...);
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
  util::StringSink sink(out);
  int calls = 0;
  auto length_so_far = [&](util::StringSink& s) {
    ++calls;
    s.put(std::to_string(out.size()));
  };
  Markup<"[${n}] ${text} [${n}]">::put(sink, slot<"n">(length_so_far),
                                       slot<"text">(std::string("kept")));
  EXPECT_EQ(out, "before|[8] kept [17]");
  EXPECT_EQ(calls, 2);
}

// One writer serves every sink: what is counted is what is written, at a position or
// appended.
TEST(Markup, CountsWritesAndAppendsTheSameBytes) {
  using Text = Markup<"<a href=\"${link}\">${name}</a>${tail}">;
  EXPECT_EQ(Text::kLiteralBytes, std::string("<a href=\"\"></a>").size());
  const auto name = [](auto& sink) {
    sink.put('N');
    sink.put(std::string_view("&amp;"));
  };
  std::string appended;
  util::StringSink append(appended);
  Text::put(append, slot<"link">("x/y"), slot<"name">(name), slot<"tail">(""));
  char buffer[64];
  util::BufferSink write(buffer);
  Text::put(write, slot<"tail">(""), slot<"link">("x/y"), slot<"name">(name));
  util::CountingSink count;
  Text::put(count, slot<"name">(name), slot<"tail">(""), slot<"link">("x/y"));
  EXPECT_EQ(std::string(buffer, write.end()), appended);
  EXPECT_EQ(appended, "<a href=\"x/y\">N&amp;</a>");
  EXPECT_EQ(count.bytes(), appended.size());
}

}  // namespace
}  // namespace quernix::handler
