#include "util/console_batch.hpp"

#include "util/console.hpp"

namespace quernix::util {

namespace {
// Pending text beyond this is written at once rather than held for the pass's end.
constexpr std::size_t kHeldMost = 64 * 1024;
// What the pending text keeps between passes.
constexpr std::size_t kKeptStorage = 16 * 1024;
}  // namespace

void ConsoleBatch::add(int fd, std::string_view lines) {
  if (lines.empty()) return;
  if (!flush_later_) {
    write_all(fd, lines);
    return;
  }
  if (fd != fd_ && !pending_.empty()) flush();
  fd_ = fd;
  // The first pending line arranges the flush; later ones join it.
  bool first = pending_.empty();
  pending_.append(lines);
  if (pending_.size() >= kHeldMost) {
    flush();
  } else if (first) {
    flush_later_();
  }
}

void ConsoleBatch::flush() {
  std::string_view rest = pending_;
  while (!rest.empty()) {
    std::size_t piece = rest.size();
    if (piece > kAtomicWrite) {
      // The last line end within the limit; a line longer than the limit goes alone.
      std::size_t end = rest.rfind('\n', kAtomicWrite - 1);
      if (end == std::string_view::npos) end = rest.find('\n');
      piece = end == std::string_view::npos ? rest.size() : end + 1;
    }
    write_all(fd_, rest.substr(0, piece));
    rest.remove_prefix(piece);
  }
  pending_.clear();
  if (pending_.capacity() > kKeptStorage) std::string().swap(pending_);
}

}  // namespace quernix::util
