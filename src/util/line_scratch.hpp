#pragma once

#include <string>

#include "util/time.hpp"

namespace quernix::util {

// What one thread reuses from one console line to the next: the buffer a line is composed in
// and the clock text of the current second. Owned by a worker and touched only by its thread.
struct LineScratch {
  std::string line;
  TimestampClock clock;
};

}  // namespace quernix::util
