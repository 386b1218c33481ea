#pragma once

#include <algorithm>
#include <chrono>

#include "server/limits.hpp"

namespace quernix::server {

// How many frames of a kind that cost the server work and the client nothing (SETTINGS, PING,
// PRIORITY, RST_STREAM, empty DATA) one connection may send: a burst of `burst`, then `rate`
// a second. A client that keeps above it is flooding.
class FrameBudget {
 public:
  FrameBudget(double burst, double rate, Clock::time_point now)
      : burst_(burst), rate_(rate), tokens_(burst), at_(now) {}

  // Takes one frame's share; false when none is left.
  bool take(Clock::time_point now) {
    std::chrono::duration<double> passed = now - at_;
    at_ = now;
    tokens_ = std::min(burst_, tokens_ + passed.count() * rate_);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double burst_;
  double rate_;
  double tokens_;
  Clock::time_point at_;
};

}  // namespace quernix::server
