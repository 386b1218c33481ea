#include "handler/range.hpp"

#include <gtest/gtest.h>

namespace quernix::handler {
namespace {

bool same_spec(const ByteRangeSpec& a, const ByteRangeSpec& b) {
  if (a.index() != b.index()) return false;
  if (auto* x = std::get_if<FromTo>(&a)) {
    auto& y = std::get<FromTo>(b);
    return x->first == y.first && x->last == y.last;
  }
  if (auto* x = std::get_if<From>(&a)) return x->first == std::get<From>(b).first;
  return std::get<Last>(a).count == std::get<Last>(b).count;
}

TEST(RangeHeader, ParsesTheFirstByteRange) {
  struct Case {
    const char* value;
    ByteRangeSpec first;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"bytes=0-499", FromTo{0, 499}},
           {"bytes=500-", From{500}},
           {"bytes=-500", Last{500}},
           {"bytes=-0", Last{0}},
           {"bytes=10-5", FromTo{10, 5}},  // reversed: parses, fails on resolving
           {"bytes=0-1,5-9", FromTo{0, 1}},
           {"bytes= ,0-1 , -5,", FromTo{0, 1}},
           {"Bytes=1-2", FromTo{1, 2}},
           {"  bytes=1-2  ", FromTo{1, 2}},
           {"bytes=18446744073709551615-", From{18446744073709551615u}},
       }) {
    auto header = parse_range_header(c.value);
    ASSERT_TRUE(header) << c.value;
    EXPECT_TRUE(header->bytes_unit) << c.value;
    ASSERT_TRUE(header->first) << c.value;
    EXPECT_TRUE(same_spec(*header->first, c.first)) << c.value;
  }
}

TEST(RangeHeader, OtherUnitsAndEmptySets) {
  for (const char* value : {"items=0-5", "none=x"}) {
    auto header = parse_range_header(value);
    ASSERT_TRUE(header) << value;
    EXPECT_FALSE(header->bytes_unit) << value;
  }
  for (const char* value : {"bytes=", "bytes=,", "bytes= , "}) {
    auto header = parse_range_header(value);
    ASSERT_TRUE(header) << value;
    EXPECT_TRUE(header->bytes_unit) << value;
    EXPECT_FALSE(header->first) << value;
  }
}

TEST(RangeHeader, MalformedValuesCountAsAbsent) {
  for (const char* value : {
           "",
           "bytes",
           "0-499",
           "=0-1",
           "bytes 0-1",
           "bytes=0",
           "bytes=-",
           "bytes=a-b",
           "bytes=0-1,x",
           "bytes=0--1",
           "bytes=--1",
           "bytes=1-2-3",
           "bytes=+1-2",
           "bytes=0x1-2",
           "bytes=18446744073709551616-",
           "bytes=0-18446744073709551616",
           "by tes=0-1",
           "items=",
       }) {
    EXPECT_FALSE(parse_range_header(value)) << value;
  }
}

TEST(RangeResolution, AgainstTheFileSize) {
  struct Case {
    ByteRangeSpec form;
    std::uint64_t size;
    std::variant<ByteSpan, std::string> expected;
  };
  auto span = [](std::uint64_t s, std::uint64_t e) { return ByteSpan{s, e}; };
  for (const Case& c : std::initializer_list<Case>{
           {FromTo{0, 499}, 1234, span(0, 499)},
           {FromTo{1000, 5000}, 1234, span(1000, 1233)},
           {FromTo{1233, 1233}, 1234, span(1233, 1233)},
           {From{0}, 1234, span(0, 1233)},
           {From{1233}, 1234, span(1233, 1233)},
           {Last{100}, 1234, span(1134, 1233)},
           {Last{5000}, 1234, span(0, 1233)},
           {Last{1}, 1, span(0, 0)},
           {FromTo{1234, 1240}, 1234, "Invalid range(x=1234, y=1240)"},
           {FromTo{10, 5}, 1234, "Invalid range(x=10, y=5)"},
           {FromTo{0, 0}, 0, "Invalid range(x=0, y=0)"},
           {From{1234}, 1234, "Range::AllFrom to large (x=1234), Content-Length: 1234)"},
           {From{0}, 0, "Range::AllFrom to large (x=0), Content-Length: 0)"},
           {Last{0}, 1234, "Suffix range selects no bytes (n=0, Content-Length: 1234)"},
           {Last{500}, 0, "Suffix range selects no bytes (n=500, Content-Length: 0)"},
       }) {
    auto result = resolve_range(c.form, c.size);
    ASSERT_EQ(result.has_value(), std::holds_alternative<ByteSpan>(c.expected));
    if (auto* want = std::get_if<ByteSpan>(&c.expected)) {
      const auto& got = *result;
      EXPECT_EQ(got.start, want->start);
      EXPECT_EQ(got.end, want->end);
    } else {
      EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
    }
  }
}

}  // namespace
}  // namespace quernix::handler
