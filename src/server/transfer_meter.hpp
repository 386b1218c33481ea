#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quernix::server {

// What a transfer (an answer leaving, a request body arriving) has moved lately, from samples
// of its running byte count: the count is kept at every ten seconds from the first sample, so
// the bytes of the last minute are known to within those ten seconds.
class TransferMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The slowest average a transfer may keep over the window once it has lasted that long.
  static constexpr std::uint64_t kFloorBytesPerSecond = 1024;
  static constexpr Clock::duration kWindow = std::chrono::seconds(60);

  // Forgets what was measured: the next sample starts a new transfer.
  void reset() { marked_ = 0; }

  // Records the transfer's count of bytes as seen at `now`; gives whether it grew.
  bool sample(Clock::time_point now, std::uint64_t total);

  bool sampled() const { return marked_ > 0; }
  // When the count last grew, or was first seen; only meaningful once sampled.
  Clock::time_point progress_at() const { return progress_at_; }

  // Whether the transfer, sampled for a whole window, moved fewer bytes over the last window
  // (between one and one step more) than the floor asks for.
  bool below_floor() const;

 private:
  static constexpr Clock::duration kStep = std::chrono::seconds(10);
  static constexpr std::size_t kMarks = kWindow / kStep + 1;

  // Marks recorded so far: mark i holds the count at `first_ + i * kStep` (as the first sample
  // after that time saw it), the last kMarks of them in `marks_`.
  std::size_t marked_ = 0;
  Clock::time_point first_;
  Clock::time_point last_at_;
  Clock::time_point progress_at_;
  std::uint64_t last_ = 0;
  std::array<std::uint64_t, kMarks> marks_{};
};

}  // namespace quernix::server
