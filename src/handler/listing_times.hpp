#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "util/time.hpp"

namespace quernix::handler {

// The modified-column texts of one listing, remembered by second: entries often share a
// modification second, and each conversion to local time takes the C library's zone lock.
// A text depends on its second alone, so a remembered one is the text a conversion gives.
class ModifiedTimeTexts {
 public:
  // The most characters one text takes.
  static constexpr std::size_t kTextMax = util::kTimestampTextMax;

  // The local time of the instant, or the unknown-time text: a remembered text, or one
  // converted into `scratch`, which the result may point into.
  std::string_view text(std::int64_t seconds, std::int64_t nanoseconds, char (&scratch)[kTextMax]);

 private:
  struct Slot {
    std::int64_t seconds = 0;
    bool filled = false;
    std::uint8_t length = 0;
    char text[kTextMax];
  };
  // The remembered text of the second, converted first if it is not there; none for an
  // instant that is not given as a second and its fraction.
  const Slot* text_of(std::int64_t seconds, std::int64_t nanoseconds);

  std::array<Slot, 64> slots_{};
};

}  // namespace quernix::handler
