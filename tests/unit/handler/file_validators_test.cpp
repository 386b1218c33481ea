#include "handler/file_validators.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quernix::handler {
namespace {

constexpr std::int64_t kMtime = 1600000000;  // Sun, 13 Sep 2020 12:26:40 GMT

TEST(FileValidators, WeakTagOfSizeAndTime) {
  EXPECT_EQ(FileTag(1234, kMtime).opaque(), "4d2-5f5e1000.0");
  EXPECT_EQ(FileTag(0, 0).opaque(), "0-0.0");
  EXPECT_EQ(FileTag(0xABCDEF, 0).opaque(), "abcdef-0.0");
  // Before 1970: the 64-bit two's complement.
  EXPECT_EQ(FileTag(1, -1).opaque(), "1-ffffffffffffffff.0");
  // The header text is the weak tag of the opaque part, also at its longest.
  for (const FileTag& tag : {FileTag(1234, kMtime), FileTag(UINT64_MAX, -1)}) {
    EXPECT_EQ(tag.text(), format_entity_tag(tag.tag()));
    EXPECT_TRUE(tag.tag().weak);
  }
  EXPECT_EQ(format_entity_tag({true, "4d2-5f5e1000.0"}), "W/\"4d2-5f5e1000.0\"");
  EXPECT_EQ(format_entity_tag({false, "x"}), "\"x\"");
}

TEST(FileValidators, ParsesOneEntityTag) {
  auto weak = parse_entity_tag(" W/\"a-b.0\" ");
  ASSERT_TRUE(weak);
  EXPECT_TRUE(weak->weak);
  EXPECT_EQ(weak->opaque, "a-b.0");
  auto strong = parse_entity_tag("\"\"");
  ASSERT_TRUE(strong);
  EXPECT_FALSE(strong->weak);
  EXPECT_EQ(strong->opaque, "");
  for (const char* text :
       {"", "abc", "\"abc", "w/\"abc\"", "W/abc", "\"a\"b", "\"a\" \"b\"", "\"a b\""}) {
    EXPECT_FALSE(parse_entity_tag(text)) << text;
  }
}

TEST(FileValidators, IfMatchIsAStrongComparison) {
  const EntityTag current{true, "4d2-5f5e1000.0"};
  struct Case {
    const char* value;
    bool passes;
  };
  for (Case c : {
           Case{"*", true},
           Case{" * ", true},
           // The file's tag is weak, so no list can match it strongly.
           Case{"W/\"4d2-5f5e1000.0\"", false},
           Case{"\"4d2-5f5e1000.0\"", false},
           Case{"\"x\", W/\"4d2-5f5e1000.0\"", false},
           Case{"", false},
           Case{" , ,", false},
           // Not a list of tags: as if there were no header.
           Case{"4d2-5f5e1000.0", true},
           Case{"\"x\" \"y\"", true},
           Case{"*, \"x\"", true},
       }) {
    EXPECT_EQ(if_match_passes(c.value, current), c.passes) << c.value;
  }
  // A strong current tag does match strongly.
  EXPECT_TRUE(if_match_passes("\"a\", \"b\"", {false, "b"}));
  EXPECT_FALSE(if_match_passes("\"a\", W/\"b\"", {false, "b"}));
}

TEST(FileValidators, IfRangeByWeakTagOrDate) {
  const EntityTag current{true, "4d2-5f5e1000.0"};
  struct Case {
    const char* value;
    bool passes;
  };
  for (Case c : {
           Case{"W/\"4d2-5f5e1000.0\"", true},
           Case{"\"4d2-5f5e1000.0\"", true},
           Case{"W/\"4d2-5f5e1001.0\"", false},
           Case{"Sun, 13 Sep 2020 12:26:40 GMT", true},
           Case{"Sun, 13 Sep 2020 12:26:41 GMT", true},
           Case{"Sun, 13 Sep 2020 12:26:39 GMT", false},
           Case{"Sunday, 13-Sep-20 12:26:40 GMT", true},
           Case{"Sun Sep 13 12:26:40 2020", true},
           Case{"", false},
           Case{"yesterday", false},
       }) {
    EXPECT_EQ(if_range_passes(c.value, current, kMtime), c.passes) << c.value;
  }
}

TEST(FileValidators, IfModifiedSince) {
  struct Case {
    const char* value;
    bool not_modified;
  };
  for (Case c : {
           Case{"Sun, 13 Sep 2020 12:26:40 GMT", true},
           Case{"Sun, 13 Sep 2020 12:26:41 GMT", true},
           Case{"Sun, 13 Sep 2020 12:26:39 GMT", false},
           Case{"Sun Sep 13 12:26:40 2020", true},
           Case{"Sun, 13 Sep 2020 12:26:40", false},
           Case{"W/\"4d2-5f5e1000.0\"", false},
       }) {
    EXPECT_EQ(not_modified_since(c.value, kMtime), c.not_modified) << c.value;
  }
}

}  // namespace
}  // namespace quernix::handler
