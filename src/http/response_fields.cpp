#include "http/response_fields.hpp"

#include <algorithm>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/beast/core/string.hpp>
#include <cstring>
#include <utility>

namespace quernix::http {

namespace {

// Room for the fields of a typical answer, taken at its first field.
constexpr std::size_t kTypicalRecords = 320;

using Storage = boost::asio::recycling_allocator<char>;

}  // namespace

bool ResponseFields::same_name(const char* at, Field name, std::string_view name_text) {
  RecordHead head = head_at(at);
  if (name != Field::unknown) return static_cast<Field>(head.name) == name;
  return static_cast<Field>(head.name) == Field::unknown &&
         boost::beast::iequals(std::string_view(at + sizeof head, head.name_size), name_text);
}

ResponseFields::ResponseFields(const ResponseFields& other)
    : data_(other.size_ ? Storage().allocate(other.size_) : nullptr),
      size_(other.size_),
      capacity_(other.size_),
      names_(other.names_) {
  if (size_) std::memcpy(data_, other.data_, size_);
}

ResponseFields::ResponseFields(ResponseFields&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      names_(std::exchange(other.names_, 0)) {}

ResponseFields& ResponseFields::operator=(const ResponseFields& other) {
  if (this != &other) *this = ResponseFields(other);
  return *this;
}

ResponseFields& ResponseFields::operator=(ResponseFields&& other) noexcept {
  if (this != &other) {
    if (data_) Storage().deallocate(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    names_ = std::exchange(other.names_, 0);
  }
  return *this;
}

ResponseFields::~ResponseFields() {
  if (data_) Storage().deallocate(data_, capacity_);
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
  const char* end = data_ + size_;
  while (at != end) {
    RecordHead head = head_at(at);
    if (static_cast<Field>(head.name) == name) break;
    at += record_size(head);
  }
  return at;
}

ResponseFields::const_iterator ResponseFields::find(Field name) const {
  return const_iterator(find_from(data_, name));
}

std::size_t ResponseFields::count(Field name) const {
  std::size_t n = 0;
  const char* end = data_ + size_;
  for (const char* at = find_from(data_, name); at != end;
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
  std::size_t size = record_size(head);
  if (capacity_ - size_ < size) {
    std::size_t capacity = std::max(kTypicalRecords, 2 * (size_ + size));
    char* grown = Storage().allocate(capacity);
    if (size_) std::memcpy(grown, data_, size_);
    if (data_) Storage().deallocate(data_, capacity_);
    data_ = grown;
    capacity_ = capacity;
  }
  char* out = data_ + size_;
  std::memcpy(out, &head, sizeof head);
  out += sizeof head;
  std::memcpy(out, name_text.data(), name_text.size());
  out += name_text.size();
  std::memcpy(out, ": ", 2);
  std::memcpy(out + 2, value.data(), value.size());
  std::memcpy(out + 2 + value.size(), "\r\n", 2);
  size_ += size;
  names_ |= name_bit(name);
}

// Keeps the records of other names, in order, moving each over the gap that removed ones
// leave. Most fields are set once, so nothing moves until the first match.
void ResponseFields::erase_named(Field name, std::string_view name_text) {
  char* base = data_;
  const std::size_t size = size_;
  std::size_t kept = size;  // where the next kept record goes, once one has been removed
  for (std::size_t at = 0; at != size;) {
    RecordHead head = head_at(base + at);
    std::size_t length = record_size(head);
    if (same_name(base + at, name, name_text)) {
      if (kept == size) kept = at;
    } else if (kept != size) {
      std::memmove(base + kept, base + at, length);
      kept += length;
    }
    at += length;
  }
  size_ = kept;
}

}  // namespace quernix::http
