#include "http/response_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quernix::http {
namespace {

using Field = ResponseFields::Field;
using Written = std::vector<std::pair<std::string, std::string>>;

Written written(const ResponseFields& fields) {
  Written out;
  for (const auto& f : fields) out.emplace_back(f.name_string(), f.value());
  return out;
}

// Fields keep the order they were added in; setting one removes every field of that name
// (known or not, whatever its case) and adds it last, as the head writer relies on.
TEST(ResponseFields, OrderInsertSetAndErase) {
  ResponseFields f;
  f.insert(Field::content_type, "a/b");
  f.insert("X-Custom", "1");
  f.insert(Field::vary, "x");
  f.insert(Field::content_type, "c/d");
  f.insert("x-custom", "2");
  EXPECT_EQ(written(f), (Written{{"Content-Type", "a/b"},
                                 {"X-Custom", "1"},
                                 {"Vary", "x"},
                                 {"Content-Type", "c/d"},
                                 {"x-custom", "2"}}));
  EXPECT_EQ(f.count(Field::content_type), 2u);
  EXPECT_EQ(f[Field::content_type], "a/b");

  f.set(Field::content_type, "e/f");
  f.set("X-CUSTOM", "3");
  EXPECT_EQ(written(f), (Written{{"Vary", "x"}, {"Content-Type", "e/f"}, {"X-CUSTOM", "3"}}));

  // A known field given by its text is that field, spelled as given.
  f.set("content-type", "g/h");
  EXPECT_EQ(f.count(Field::content_type), 1u);
  EXPECT_EQ(f.find(Field::content_type)->name_string(), "content-type");

  f.erase(Field::vary);
  EXPECT_EQ(f.find(Field::vary), f.end());
  EXPECT_EQ(f[Field::vary], "");
  EXPECT_FALSE(f.contains(Field::vary));
  EXPECT_TRUE(f.contains(Field::content_type));
  EXPECT_FALSE(f.contains(Field::date));
  EXPECT_EQ(written(f), (Written{{"X-CUSTOM", "3"}, {"content-type", "g/h"}}));
}

// Each field is kept as the line a head carries, whatever was moved over it.
TEST(ResponseFields, FieldsAreTheLinesOfAHead) {
  ResponseFields f;
  f.insert(Field::etag, "\"t\"");
  f.insert("X-Empty", "");
  f.insert(Field::vary, "accept-encoding");
  f.erase(Field::etag);
  std::string lines;
  for (auto it = f.begin(); it != f.end(); ++it) lines += it.line();
  EXPECT_EQ(lines, "X-Empty: \r\nVary: accept-encoding\r\n");
  EXPECT_GE(f.written_bound(), lines.size());
}

// The views stay on the object's own text through growth, copies and moves, including text
// short enough to sit inside a string object.
TEST(ResponseFields, ViewsFollowTheirOwnText) {
  ResponseFields f;
  Written expected;
  for (int i = 0; i < 40; ++i) {
    std::string name = "X-" + std::to_string(i);
    std::string value(static_cast<std::size_t>(i % 7) * 11, static_cast<char>('a' + i % 26));
    f.insert(name, value);
    expected.emplace_back(name, value);
  }
  EXPECT_EQ(written(f), expected);

  ResponseFields copy = f;
  ResponseFields moved = std::move(f);
  EXPECT_EQ(written(copy), expected);
  EXPECT_EQ(written(moved), expected);
  copy.set("X-0", "changed");
  EXPECT_EQ(written(moved), expected);

  ResponseFields small;
  small.insert(Field::etag, "\"t\"");
  ResponseFields assigned;
  assigned = small;
  small.set(Field::etag, "\"u\"");
  ResponseFields target;
  target.insert(Field::vary, "x");
  target = std::move(small);
  EXPECT_EQ(written(assigned), (Written{{"ETag", "\"t\""}}));
  EXPECT_EQ(written(target), (Written{{"ETag", "\"u\""}}));
}

}  // namespace
}  // namespace quernix::http
