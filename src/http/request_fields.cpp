#include "http/request_fields.hpp"

#include <boost/beast/core/string.hpp>

namespace quernix::http {

namespace {

// What clear() keeps: room for the heads browsers send (well under a kilobyte, a dozen or
// two fields) with margin.
constexpr std::size_t kKeptText = 4 * 1024;
constexpr std::size_t kKeptSlots = 64;

}  // namespace

void RequestFields::add(std::string_view name, std::string_view value) {
  add(boost::beast::http::string_to_field(name), name, value);
}

void RequestFields::add(Field name, std::string_view value) {
  add(name, boost::beast::http::to_string(name), value);
}

void RequestFields::add(Field known, std::string_view name, std::string_view value) {
  Slot slot{known, static_cast<std::uint32_t>(text_.size()),
            static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(value.size())};
  text_.append(name);
  text_.append(value);
  slots_.push_back(slot);
}

void RequestFields::clear() {
  if (text_.capacity() > kKeptText) {
    std::string().swap(text_);
  } else {
    text_.clear();
  }
  if (slots_.capacity() > kKeptSlots) {
    std::vector<Slot>().swap(slots_);
  } else {
    slots_.clear();
  }
}

bool RequestFields::named(const Slot& slot, Field known, std::string_view name) const {
  if (known != Field::unknown) return slot.name == known;
  return slot.name == Field::unknown &&
         boost::beast::iequals(std::string_view(text_.data() + slot.at, slot.name_size), name);
}

RequestFields::const_iterator RequestFields::find(Field name) const {
  for (const Slot& slot : slots_) {
    if (slot.name == name) return {&slot, text_.data()};
  }
  return end();
}

RequestFields::const_iterator RequestFields::find(std::string_view name) const {
  Field known = boost::beast::http::string_to_field(name);
  for (const Slot& slot : slots_) {
    if (named(slot, known, name)) return {&slot, text_.data()};
  }
  return end();
}

std::size_t RequestFields::count(Field name) const {
  std::size_t n = 0;
  for (const Slot& slot : slots_) n += slot.name == name;
  return n;
}

std::size_t RequestFields::count(std::string_view name) const {
  Field known = boost::beast::http::string_to_field(name);
  std::size_t n = 0;
  for (const Slot& slot : slots_) n += named(slot, known, name);
  return n;
}

std::string_view RequestFields::operator[](Field name) const {
  for (const Slot& slot : slots_) {
    if (slot.name == name) return value_of(slot);
  }
  return {};
}

std::optional<std::string_view> RequestFields::only(Field name) const {
  std::optional<std::string_view> found;
  for (const Slot& slot : slots_) {
    if (slot.name != name) continue;
    if (found) return std::nullopt;
    found = value_of(slot);
  }
  return found;
}

}  // namespace quernix::http
