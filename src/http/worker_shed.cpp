#include <algorithm>
#include <vector>

#include "http/worker.hpp"

namespace quernix::http {

std::size_t Worker::shed(std::size_t count, Clock::time_point since) {
  std::vector<Deadline*> waiting;
  for (Deadline& d : deadlines_) {
    if (d.waiting() != Deadline::Waiting::none && d.waiting_since() <= since) {
      waiting.push_back(&d);
    }
  }
  count = std::min(count, waiting.size());
  auto longest = [](const Deadline* a, const Deadline* b) {
    return a->waiting_since() < b->waiting_since();
  };
  if (count < waiting.size()) {
    std::nth_element(waiting.begin(), waiting.begin() + count, waiting.end(), longest);
  }
  // Closing only starts here (pending operations are cancelled); the descriptors are released
  // once the event loop has run the connections' completions.
  for (std::size_t i = 0; i < count; ++i) waiting[i]->shed();
  return count;
}

}  // namespace quernix::http
