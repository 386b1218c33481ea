#include "http/response_fields.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <utility>

namespace quernix::http {

namespace {

// Room for the fields and text of a typical answer, taken at its first field.
constexpr std::size_t kTypicalFields = 8;
constexpr std::size_t kTypicalText = 192;

bool same_name(const ResponseFields::Entry& entry, ResponseFields::Field name,
               std::string_view name_text) {
  if (name != ResponseFields::Field::unknown) return entry.name() == name;
  return entry.name() == ResponseFields::Field::unknown &&
         boost::beast::iequals(entry.name_string(), name_text);
}

}  // namespace

ResponseFields::ResponseFields(const ResponseFields& other) {
  *this = other;
}

ResponseFields::ResponseFields(ResponseFields&& other) noexcept {
  *this = std::move(other);
}

ResponseFields& ResponseFields::operator=(const ResponseFields& other) {
  if (this != &other) {
    entries_ = other.entries_;
    text_ = other.text_;
    repoint();
  }
  return *this;
}

// A moved text buffer keeps its storage unless it was short enough to sit in the string
// object itself; only then do the views need pointing at the new place.
ResponseFields& ResponseFields::operator=(ResponseFields&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    const char* before = other.text_.data();
    text_ = std::move(other.text_);
    if (text_.data() != before) repoint();
    other.entries_.clear();
  }
  return *this;
}

void ResponseFields::insert(Field name, std::string_view value) {
  add(name, boost::beast::http::to_string(name), true, value);
}

void ResponseFields::insert(std::string_view name, std::string_view value) {
  add(boost::beast::http::string_to_field(name), name, false, value);
}

void ResponseFields::set(Field name, std::string_view value) {
  erase_named(name, {});
  insert(name, value);
}

void ResponseFields::set(std::string_view name, std::string_view value) {
  erase_named(boost::beast::http::string_to_field(name), name);
  insert(name, value);
}

void ResponseFields::erase(Field name) {
  erase_named(name, {});
}

ResponseFields::const_iterator ResponseFields::find(Field name) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [name](const Entry& e) { return e.name() == name; });
}

std::size_t ResponseFields::count(Field name) const {
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [name](const Entry& e) { return e.name() == name; }));
}

std::string_view ResponseFields::operator[](Field name) const {
  auto it = find(name);
  return it == end() ? std::string_view() : it->value();
}

std::uint32_t ResponseFields::keep(std::string_view text) {
  const char* before = text_.data();
  auto offset = static_cast<std::uint32_t>(text_.size());
  text_.append(text);
  if (text_.data() != before) repoint();
  return offset;
}

void ResponseFields::add(Field name, std::string_view name_text, bool static_name,
                         std::string_view value) {
  if (entries_.empty()) {
    entries_.reserve(kTypicalFields);
    text_.reserve(kTypicalText);
  }
  Entry& entry = entries_.emplace_back();
  entry.name_ = name;
  if (static_name) {
    entry.name_text_ = name_text;
  } else {
    entry.name_offset_ = keep(name_text);
    entry.name_text_ = std::string_view(text_.data() + entry.name_offset_, name_text.size());
  }
  entry.value_offset_ = keep(value);
  entry.value_text_ = std::string_view(text_.data() + entry.value_offset_, value.size());
}

void ResponseFields::erase_named(Field name, std::string_view name_text) {
  auto same = [&](const Entry& e) { return same_name(e, name, name_text); };
  // Most fields are set once: look before moving anything.
  auto first = std::find_if(entries_.begin(), entries_.end(), same);
  if (first != entries_.end())
    entries_.erase(std::remove_if(first, entries_.end(), same), entries_.end());
}

void ResponseFields::repoint() {
  std::string_view text = text_;
  for (Entry& e : entries_) {
    if (e.name_offset_ != Entry::kStaticName) {
      e.name_text_ = text.substr(e.name_offset_, e.name_text_.size());
    }
    e.value_text_ = text.substr(e.value_offset_, e.value_text_.size());
  }
}

}  // namespace quernix::http
