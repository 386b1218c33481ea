#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quernix::util {

// Console lines collected while a worker's event loop works through one pass of events, and
// written when the pass ends: a burst of requests costs a write or two, not one per line.
// Lines keep their order, and each goes out whole: the text is written in pieces of at most
// kAtomicWrite bytes cut at line ends (a pipe takes such a write whole, so the lines of
// several workers never mix), a longer line alone. Lines for another descriptor than the
// pending ones first send those.
//
// A batch made without `flush_later` writes each line at once, as outside a worker.
class ConsoleBatch {
 public:
  // The most one write takes whole when the console is a pipe (POSIX's PIPE_BUF is at least
  // 512; Linux's is 4096).
  static constexpr std::size_t kAtomicWrite = 4096;

  ConsoleBatch() = default;
  // `flush_later` is called when the first line of a pass comes; it arranges for flush() to
  // run once the work already queued for the pass is done.
  explicit ConsoleBatch(std::function<void()> flush_later) : flush_later_(std::move(flush_later)) {}
  ConsoleBatch(const ConsoleBatch&) = delete;
  ConsoleBatch& operator=(const ConsoleBatch&) = delete;
  ~ConsoleBatch() { flush(); }

  // Adds whole lines (each ending with a newline) for `fd`.
  void add(int fd, std::string_view lines);
  // Writes what is pending.
  void flush();

 private:
  std::function<void()> flush_later_;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace quernix::util
