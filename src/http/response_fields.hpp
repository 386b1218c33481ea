#pragma once

#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "http/field_entry.hpp"

namespace quernix::http {

// The header fields of a response, in the order they were added. An answer carries a handful
// of fields and each is written once, so they are kept as records in one buffer: a small
// fixed part (the known name, the lengths) followed by the field's line as it goes out,
// "name: value" and CRLF. Building a response allocates once, moving one moves a pointer, and
// writing a head copies each line whole.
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
    Entry operator*() const {
      RecordHead head = head_at(at_);
      const char* text = at_ + sizeof head;
      return Entry(static_cast<Field>(head.name), std::string_view(text, head.name_size),
                   std::string_view(text + head.name_size + 2, head.value_size));
    }
    // The field as it is written in a head: "name: value" and CRLF.
    std::string_view line() const {
      return std::string_view(at_ + sizeof(RecordHead), line_size(head_at(at_)));
    }
    FieldArrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      at_ += record_size(head_at(at_));
      return *this;
    }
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

  ResponseFields() = default;
  ResponseFields(const ResponseFields& other);
  ResponseFields(ResponseFields&& other) noexcept;
  ResponseFields& operator=(const ResponseFields& other);
  ResponseFields& operator=(ResponseFields&& other) noexcept;
  ~ResponseFields();

  // Adds a field after the others.
  void insert(Field name, std::string_view value) {
    add(name, boost::beast::http::to_string(name), value);
  }
  void insert(std::string_view name, std::string_view value);
  // Removes every field of that name, then adds this one after the others.
  void set(Field name, std::string_view value);
  void set(std::string_view name, std::string_view value);
  // Removes every field of that name.
  void erase(Field name);

  // The first field of that name, or end().
  const_iterator find(Field name) const;
  // Whether a field of that known name is here; most often told without a look at the fields.
  bool contains(Field name) const { return might_contain(name) && find(name) != end(); }
  // False when no field of that known name is here; true when one may be.
  bool might_contain(Field name) const { return (names_ & name_bit(name)) != 0; }
  std::size_t count(Field name) const;
  // The value of the first field of that name, empty when there is none.
  std::string_view operator[](Field name) const;

  const_iterator begin() const { return const_iterator(data_); }
  const_iterator end() const { return const_iterator(data_ + size_); }
  bool empty() const { return size_ == 0; }
  // At least the bytes that the fields take written as lines: each record holds its line.
  std::size_t written_bound() const { return size_; }

 private:
  // The fixed part of a record; the field's line follows it.
  struct RecordHead {
    std::uint16_t name;
    std::uint16_t unused;
    std::uint32_t name_size;
    std::uint32_t value_size;
  };
  static RecordHead head_at(const char* at) {
    RecordHead head;
    std::memcpy(&head, at, sizeof head);
    return head;
  }
  // A line adds ": " and CRLF to the name and the value.
  static std::size_t line_size(const RecordHead& head) {
    return head.name_size + head.value_size + 4;
  }
  static std::size_t record_size(const RecordHead& head) {
    return sizeof(RecordHead) + line_size(head);
  }
  // Whether the record at `at` is a field of that name; name_text matters only for an
  // unknown name, and then case does not.
  static bool same_name(const char* at, Field name, std::string_view name_text);

  // One bit of a 64-bit set for each known name; names share bits, so the set tells
  // absence for sure and presence only as likely.
  static std::uint64_t name_bit(Field name) {
    return std::uint64_t{1} << (static_cast<unsigned>(name) % 64);
  }
  void add(Field name, std::string_view name_text, std::string_view value);
  // The first record from `at` on with that known name, or the end.
  const char* find_from(const char* at, Field name) const;
  void erase_named(Field name, std::string_view name_text);

  // Storage from the thread's recycled blocks: a response's fields are most often built and
  // dropped on one worker thread, which then reuses the block for the next answer.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t names_ = 0;  // the bits of the known names added, kept through erasures
};

}  // namespace quernix::http
