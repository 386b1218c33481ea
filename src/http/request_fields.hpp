#pragma once

#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/field_entry.hpp"

namespace quernix::http {

// The header fields of a request, in the order they came. A request carries a few dozen
// fields at most, read a few times each, so they are kept flat: their names and values one
// after another in one text, and a small table of entries, each with its known name and where
// its texts lie. Lookups walk the table. Clearing keeps the storage, so a connection that
// reads its requests into the same fields allocates nothing per field once warm.
class RequestFields {
 public:
  using Field = boost::beast::http::field;
  using Entry = FieldEntry;

 private:
  // Where a field's texts lie in text_: the name, then the value right after it.
  struct Slot {
    Field name;
    std::uint32_t at;
    std::uint32_t name_size;
    std::uint32_t value_size;
  };

 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    const_iterator() = default;
    Entry operator*() const {
      return Entry(slot_->name, std::string_view(text_ + slot_->at, slot_->name_size),
                   std::string_view(text_ + slot_->at + slot_->name_size, slot_->value_size));
    }
    FieldArrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++slot_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const_iterator a, const_iterator b) { return a.slot_ == b.slot_; }

   private:
    friend class RequestFields;
    const_iterator(const Slot* slot, const char* text) : slot_(slot), text_(text) {}

    const Slot* slot_ = nullptr;
    const char* text_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = Entry;

  // Adds a field after the others; its known name is looked up from its text.
  void add(std::string_view name, std::string_view value);
  // Adds a known field under its usual spelling.
  void add(Field name, std::string_view value);
  // Adds a field whose known name the caller has looked up already (a parser that did).
  void add(Field known, std::string_view name, std::string_view value);
  // Removes every field. Storage is kept for the next request, unless it grew past what
  // common heads take: a connection does not hold on to the room of one huge head.
  void clear();

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const_iterator begin() const { return {slots_.data(), text_.data()}; }
  const_iterator end() const { return {slots_.data() + slots_.size(), text_.data()}; }

  // The first field of that name, or end(). A name as text is compared without case.
  const_iterator find(Field name) const;
  const_iterator find(std::string_view name) const;
  std::size_t count(Field name) const;
  std::size_t count(std::string_view name) const;
  // The value of the first field of that name, empty when there is none.
  std::string_view operator[](Field name) const;
  // The value of the field of that name when there is exactly one.
  std::optional<std::string_view> only(Field name) const;
  // Calls f(value) for every field of that name, in the order they came.
  template <class F>
  void for_each(Field name, F&& f) const {
    for (const Slot& slot : slots_) {
      if (slot.name == name) f(value_of(slot));
    }
  }

 private:
  std::string_view value_of(const Slot& slot) const {
    return std::string_view(text_.data() + slot.at + slot.name_size, slot.value_size);
  }
  // The name the slots hold for a name as text: its known name, or unknown with the text
  // compared too.
  bool named(const Slot& slot, Field known, std::string_view name) const;

  std::string text_;
  std::vector<Slot> slots_;
};

}  // namespace quernix::http
