#pragma once

#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "http/field_entry.hpp"

namespace quernix::http {

// The header fields of a response, in the order they were added. An answer carries a handful
// of fields and each is written once, so they are kept as records in one buffer: a small
// fixed part (the known name, the lengths) followed by the name as written and the value.
// Building a response allocates once, and moving one moves a pointer.
class ResponseFields {
 public:
  using Field = boost::beast::http::field;
  using Entry = FieldEntry;

  // Walks the records; an entry is read from its record when the iterator is dereferenced.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    const_iterator() = default;
    Entry operator*() const;
    FieldArrow operator->() const { return {**this}; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.at_ == b.at_; }

   private:
    friend class ResponseFields;
    explicit const_iterator(const char* at) : at_(at) {}

    const char* at_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = Entry;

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

  const_iterator begin() const { return const_iterator(records_.data()); }
  const_iterator end() const { return const_iterator(records_.data() + records_.size()); }
  bool empty() const { return records_.empty(); }
  // At least the bytes that the fields take written as "name: value" lines with CRLF: each
  // record holds its name and value and a fixed part longer than the four bytes a line adds.
  std::size_t written_bound() const { return records_.size(); }

 private:
  void add(Field name, std::string_view name_text, std::string_view value);
  // The first record from `at` on with that known name, or the end.
  const char* find_from(const char* at, Field name) const;
  void erase_named(Field name, std::string_view name_text);

  std::string records_;
};

}  // namespace quernix::http
