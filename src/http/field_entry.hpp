#pragma once

#include <boost/beast/http/field.hpp>
#include <string_view>

namespace quernix::http {

// One header field as a table of fields gives it: its name as a known field (Field::unknown
// for others), its name as received or written, and its value. The views point into the
// table it came from and are valid until the table changes.
class FieldEntry {
 public:
  using Field = boost::beast::http::field;

  FieldEntry() = default;
  FieldEntry(Field name, std::string_view name_text, std::string_view value)
      : name_(name), name_text_(name_text), value_text_(value) {}

  Field name() const { return name_; }
  std::string_view name_string() const { return name_text_; }
  std::string_view value() const { return value_text_; }

 private:
  Field name_ = Field::unknown;
  std::string_view name_text_;
  std::string_view value_text_;
};

// What a table's iterator gives from operator->: the entry, held while it is used.
struct FieldArrow {
  FieldEntry entry;
  const FieldEntry* operator->() const { return &entry; }
};

}  // namespace quernix::http
