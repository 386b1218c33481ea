#include "http/response_fields.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cstring>

namespace quernix::http {

namespace {

// The fixed part of a record; the name as written and the value follow it.
struct RecordHead {
  std::uint16_t name;
  std::uint16_t unused;
  std::uint32_t name_size;
  std::uint32_t value_size;
};
static_assert(sizeof(RecordHead) >= 4, "written_bound counts on it");

// Room for the fields of a typical answer, taken at its first field.
constexpr std::size_t kTypicalRecords = 320;

RecordHead head_at(const char* at) {
  RecordHead head;
  std::memcpy(&head, at, sizeof head);
  return head;
}

std::size_t record_size(const RecordHead& head) {
  return sizeof(RecordHead) + head.name_size + head.value_size;
}

ResponseFields::Field known_name(const RecordHead& head) {
  return static_cast<ResponseFields::Field>(head.name);
}

// Whether the record at `at` is a field of that name; name_text matters only for an unknown
// name, and then case does not.
bool same_name(const char* at, const RecordHead& head, ResponseFields::Field name,
               std::string_view name_text) {
  if (name != ResponseFields::Field::unknown) return known_name(head) == name;
  return known_name(head) == ResponseFields::Field::unknown &&
         boost::beast::iequals(std::string_view(at + sizeof head, head.name_size), name_text);
}

}  // namespace

ResponseFields::Entry ResponseFields::const_iterator::operator*() const {
  RecordHead head = head_at(at_);
  const char* text = at_ + sizeof head;
  return Entry(known_name(head), std::string_view(text, head.name_size),
               std::string_view(text + head.name_size, head.value_size));
}

ResponseFields::const_iterator& ResponseFields::const_iterator::operator++() {
  at_ += record_size(head_at(at_));
  return *this;
}

void ResponseFields::insert(Field name, std::string_view value) {
  add(name, boost::beast::http::to_string(name), value);
}

void ResponseFields::insert(std::string_view name, std::string_view value) {
  add(boost::beast::http::string_to_field(name), name, value);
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

const char* ResponseFields::find_from(const char* at, Field name) const {
  const char* end = records_.data() + records_.size();
  while (at != end) {
    RecordHead head = head_at(at);
    if (known_name(head) == name) break;
    at += record_size(head);
  }
  return at;
}

ResponseFields::const_iterator ResponseFields::find(Field name) const {
  return const_iterator(find_from(records_.data(), name));
}

std::size_t ResponseFields::count(Field name) const {
  std::size_t n = 0;
  const char* end = records_.data() + records_.size();
  for (const char* at = find_from(records_.data(), name); at != end;
       at = find_from(at + record_size(head_at(at)), name)) {
    ++n;
  }
  return n;
}

std::string_view ResponseFields::operator[](Field name) const {
  auto it = find(name);
  return it == end() ? std::string_view() : it->value();
}

void ResponseFields::add(Field name, std::string_view name_text, std::string_view value) {
  RecordHead head{static_cast<std::uint16_t>(name), 0, static_cast<std::uint32_t>(name_text.size()),
                  static_cast<std::uint32_t>(value.size())};
  std::size_t at = records_.size();
  std::size_t size = sizeof head + name_text.size() + value.size();
  if (records_.capacity() < at + size) records_.reserve(std::max(kTypicalRecords, 2 * (at + size)));
  records_.resize(at + size);
  char* out = records_.data() + at;
  std::memcpy(out, &head, sizeof head);
  std::memcpy(out + sizeof head, name_text.data(), name_text.size());
  std::memcpy(out + sizeof head + name_text.size(), value.data(), value.size());
}

// Keeps the records of other names, in order, moving each over the gap that removed ones
// leave. Most fields are set once, so nothing moves until the first match.
void ResponseFields::erase_named(Field name, std::string_view name_text) {
  char* base = records_.data();
  const std::size_t size = records_.size();
  std::size_t kept = size;  // where the next kept record goes, once one has been removed
  for (std::size_t at = 0; at != size;) {
    RecordHead head = head_at(base + at);
    std::size_t length = record_size(head);
    if (same_name(base + at, head, name, name_text)) {
      if (kept == size) kept = at;
    } else if (kept != size) {
      std::memmove(base + kept, base + at, length);
      kept += length;
    }
    at += length;
  }
  records_.resize(kept);
}

}  // namespace quernix::http
