#include "handler/listing_times.hpp"

#include <cstring>

#include "handler/listing_page.hpp"

namespace quernix::handler {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

char* convert(char* out, std::int64_t seconds, std::int64_t nanoseconds) {
  if (auto time = util::system_time_to_date_time(seconds, nanoseconds)) {
    return util::write_timestamp(out, *time);
  }
  std::memcpy(out, kUnknownTimeText.data(), kUnknownTimeText.size());
  return out + kUnknownTimeText.size();
}

}  // namespace

const ModifiedTimeTexts::Slot* ModifiedTimeTexts::text_of(std::int64_t seconds,
                                                          std::int64_t nanoseconds) {
  // Only an instant given as a second and its fraction is looked up; any other form is
  // rare and converted as it is.
  if (nanoseconds < 0 || nanoseconds >= kNanosPerSecond) return nullptr;
  auto hash = static_cast<std::uint64_t>(seconds) * 0x9E3779B97F4A7C15u;
  Slot& slot = slots_[hash >> 58];
  if (!slot.filled || slot.seconds != seconds) {
    slot.length = static_cast<std::uint8_t>(convert(slot.text, seconds, 0) - slot.text);
    slot.seconds = seconds;
    slot.filled = true;
  }
  return &slot;
}

std::string_view ModifiedTimeTexts::text(std::int64_t seconds, std::int64_t nanoseconds,
                                         char (&scratch)[kTextMax]) {
  if (const Slot* slot = text_of(seconds, nanoseconds)) return {slot->text, slot->length};
  return {scratch, static_cast<std::size_t>(convert(scratch, seconds, nanoseconds) - scratch)};
}

}  // namespace quernix::handler
