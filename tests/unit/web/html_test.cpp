#include "web/html.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/text_sink.hpp"

namespace quernix::web {
namespace {

TEST(HtmlEscape, ReplacesTheFiveSpecialBytesAndCountsWhatItWrites) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"<p class=\"x\">it's</p>", "&lt;p class=&quot;x&quot;&gt;it&#x27;s&lt;/p&gt;"},
      {"&amp;", "&amp;amp;"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},  // other bytes, valid UTF-8 or not, stay
      {std::string("\0&\0", 3), std::string("\0&amp;\0", 7)},
      {std::string(4, '\''), "&#x27;&#x27;&#x27;&#x27;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html_escape(c.text), c.escaped) << c.text;
    util::CountingSink count;
    put_html_escaped(count, c.text);
    EXPECT_EQ(count.bytes(), c.escaped.size()) << c.text;
    EXPECT_LE(count.bytes(), c.text.size() * kHtmlEscapeMaxGrowth) << c.text;
    std::string appended = "kept|";
    util::StringSink append(appended);
    put_html_escaped(append, c.text);
    EXPECT_EQ(appended, "kept|" + c.escaped);
  }
}

}  // namespace
}  // namespace quernix::web
