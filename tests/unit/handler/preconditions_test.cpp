#include "handler/preconditions.hpp"

#include <gtest/gtest.h>

#include "conditional_cases.hpp"

namespace quernix::handler {
namespace {

const FileValidators kFile1234{{true, "4d2-5f5e1000.0"}, 1600000000, 1234};

std::optional<std::string_view> field(const char* value) {
  if (value == nullptr) return std::nullopt;
  return value;
}

// The answer in the words of the conditional table.
std::string describe(const ConditionalAnswer& answer, std::uint64_t size = 1234) {
  if (std::holds_alternative<SendWholeFile>(answer)) return "200";
  if (std::holds_alternative<NotModified>(answer)) return "304";
  if (const auto* refused = std::get_if<RangeRefused>(&answer)) return "416 " + refused->message;
  const auto& span = std::get<ByteSpan>(answer);
  return "206 bytes " + std::to_string(span.start) + "-" + std::to_string(span.end) + "/" +
         std::to_string(size);
}

// The same table as the file answer's: the function alone gives every outcome. It is not
// handed If-Unmodified-Since or If-None-Match at all, which is how those stay unread.
TEST(Preconditions, DecideTheFileAnswerInOrder) {
  for (const auto& c : conditional_testing::kConditionalCases) {
    ConditionalFields fields;
    fields.range = field(c.range);
    if (c.if_match != nullptr) fields.if_match = c.if_match;
    fields.if_modified_since = field(c.if_modified_since);
    fields.if_range = field(c.if_range);
    EXPECT_EQ(describe(evaluate_preconditions(fields, kFile1234)), c.outcome)
        << "Range: " << (c.range ? c.range : "-")
        << "; If-Match: " << (c.if_match ? c.if_match : "-")
        << "; If-Modified-Since: " << (c.if_modified_since ? c.if_modified_since : "-")
        << "; If-Range: " << (c.if_range ? c.if_range : "-");
  }
}

// The conditions use the file's own validators: another size or time changes the answer.
TEST(Preconditions, ReadTheFilesValidators) {
  ConditionalFields fields;
  fields.range = "bytes=0-";
  fields.if_range = "W/\"4d2-5f5e1000.0\"";
  fields.if_modified_since = "Sun, 13 Sep 2020 12:26:40 GMT";
  EXPECT_EQ(describe(evaluate_preconditions(fields, kFile1234)), "304");
  // Modified one second later: the copy is stale and the tag no longer matches.
  EXPECT_EQ(describe(evaluate_preconditions(fields, {{true, "4d2-5f5e1001.0"}, 1600000001, 1234})),
            "200");
  fields.if_range.reset();
  EXPECT_EQ(describe(evaluate_preconditions(fields, {{true, "a-5f5e1001.0"}, 1600000001, 10}), 10),
            "206 bytes 0-9/10");
}

}  // namespace
}  // namespace quernix::handler
