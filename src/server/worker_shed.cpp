#include <algorithm>
#include <vector>

#include "server/worker.hpp"

namespace quernix::server {

namespace {

// Closes up to `count` of `candidates`, those first by `earlier`; gives how many it closed.
template <class Earlier>
std::size_t close_first(std::vector<Deadline*>& candidates, std::size_t count, Earlier earlier) {
  count = std::min(count, candidates.size());
  if (count < candidates.size()) {
    std::nth_element(
        candidates.begin(), candidates.begin() + count, candidates.end(),
        [&](const Deadline* a, const Deadline* b) { return earlier(*a) < earlier(*b); });
  }
  // Closing only starts here (pending operations are cancelled); the descriptors are released
  // once the event loop has run the connections' completions.
  for (std::size_t i = 0; i < count; ++i) candidates[i]->shed();
  return count;
}

}  // namespace

std::size_t Worker::shed(std::size_t count, Clock::time_point since,
                         Clock::time_point stalled_since) {
  std::vector<Deadline*> waiting;
  std::vector<Deadline*> stalled;
  for (Deadline& d : deadlines_) {
    if (d.waiting() != Deadline::Waiting::none) {
      if (d.waiting_since() <= since) waiting.push_back(&d);
    } else if (d.stalled_since(stalled_since)) {
      stalled.push_back(&d);
    }
  }
  std::size_t closed =
      close_first(waiting, count, [](const Deadline& d) { return d.waiting_since(); });
  return closed +
         close_first(stalled, count - closed, [](const Deadline& d) { return d.progress_at(); });
}

}  // namespace quernix::server
