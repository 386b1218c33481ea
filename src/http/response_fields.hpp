#pragma once

#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quernix::http {

// The header fields of a response, in the order they were added. An answer carries a handful
// of fields and each is written once, so they are kept in two buffers (the entries and their
// text) instead of a node per field: building a response allocates twice at most.
class ResponseFields {
 public:
  using Field = boost::beast::http::field;

  // One field: its name as a known field (Field::unknown for others), its name as written and
  // its value.
  class Entry {
   public:
    Field name() const { return name_; }
    std::string_view name_string() const { return name_text_; }
    std::string_view value() const { return value_text_; }

   private:
    friend class ResponseFields;
    static constexpr std::uint32_t kStaticName = UINT32_MAX;  // a known field's own spelling

    Field name_ = Field::unknown;
    std::uint32_t name_offset_ = kStaticName;
    std::uint32_t value_offset_ = 0;
    std::string_view name_text_;
    std::string_view value_text_;
  };
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = const_iterator;
  using value_type = Entry;

  ResponseFields() = default;
  ResponseFields(const ResponseFields& other);
  ResponseFields(ResponseFields&& other) noexcept;
  ResponseFields& operator=(const ResponseFields& other);
  ResponseFields& operator=(ResponseFields&& other) noexcept;
  ~ResponseFields() = default;

  // Adds a field after the others.
  void insert(Field name, std::string_view value);
  void insert(std::string_view name, std::string_view value);
  // Removes every field of that name, then adds this one after the others.
  void set(Field name, std::string_view value);
  void set(std::string_view name, std::string_view value);
  // Removes every field of that name.
  void erase(Field name);

  // The first field of that name, or end().
  const_iterator find(Field name) const;
  std::size_t count(Field name) const;
  // The value of the first field of that name, empty when there is none.
  std::string_view operator[](Field name) const;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }

 private:
  // Appends `text` to the text buffer and returns where it starts.
  std::uint32_t keep(std::string_view text);
  void add(Field name, std::string_view name_text, bool static_name, std::string_view value);
  void erase_named(Field name, std::string_view name_text);
  // Points every entry's views at this object's text buffer.
  void repoint();

  std::vector<Entry> entries_;
  std::string text_;
};

}  // namespace quernix::http
