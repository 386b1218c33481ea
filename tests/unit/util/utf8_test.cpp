/*
 * Pins down which byte strings count as UTF-8 and how the lossy conversion repairs the rest.
 */
#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace quernix::util {
namespace {

TEST(Utf8, Validity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  for (Case c : {Case{"", true}, Case{"plain", true}, Case{"\xC3\xA9", true},
                 Case{"\xE6\x97\xA5", true}, Case{"\xF0\x9F\x98\x80", true}, Case{"\xFF", false},
                 Case{"\xC0\xAE", false},                                   // overlong "."
                 Case{"\xE0\x80\xAF", false}, Case{"\xED\xA0\x80", false},  // surrogate
                 Case{"\xF4\x90\x80\x80", false}, Case{"\xC3", false}, Case{"\x80", false}}) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
}

TEST(Utf8, LossyReplacesEachMaximalInvalidPart) {
  // The literals are split because "\xFFb" would be read as a single hex escape.
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("\xE6\x97"), "\xEF\xBF\xBD");  // one truncated sequence, one U+FFFD
  // C0 can start no sequence, so C0 and AE are replaced one by one, unlike the valid start E6 97
  // above.
  EXPECT_EQ(to_utf8_lossy("\xC0\xAE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}
}  // namespace
}  // namespace quernix::util
