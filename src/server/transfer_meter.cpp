#include "server/transfer_meter.hpp"

namespace quernix::server {

bool TransferMeter::sample(Clock::time_point now, std::uint64_t total) {
  if (marked_ == 0) {
    first_ = last_at_ = progress_at_ = now;
    last_ = marks_[0] = total;
    marked_ = 1;
    return false;
  }
  bool grew = total > last_;
  if (grew) progress_at_ = now;
  last_ = total;
  last_at_ = now;
  // A sample late by more than a step (the loop was busy) fills the marks it missed.
  auto due = static_cast<std::size_t>((now - first_) / kStep) + 1;
  for (; marked_ < due; ++marked_) marks_[marked_ % kMarks] = total;
  return grew;
}

bool TransferMeter::below_floor() const {
  if (marked_ < kMarks) return false;  // not a whole window yet
  std::size_t from = marked_ - kMarks;
  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(
      last_at_ - (first_ + static_cast<int>(from) * kStep));
  std::uint64_t moved = last_ - marks_[from % kMarks];
  return moved * 1000 < kFloorBytesPerSecond * static_cast<std::uint64_t>(span.count());
}

}  // namespace quernix::server
