#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/blocking_pool.hpp"
#include "util/console_batch.hpp"
#include "util/open_file.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace quernix::http {

// What the engine lends a request while it is answered: its worker's files of the current
// pass, its console line buffer, clock and lines of the pass, and its way onto the threads for
// blocking file work.
// Each is the worker's own and is touched on the worker's thread only.
class RequestServices {
 public:
  // The file at `path`, shared with the other requests of the current pass that open it, so
  // that they share one descriptor and one reading of its metadata.
  virtual util::Result<util::OpenFile, util::IoError> open_file(const std::string& path) = 0;
  // The buffer a console line is composed in, reused from one line to the next.
  virtual std::string& line_buffer() = 0;
  // The clock text of the current second.
  virtual util::TimestampClock& clock() = 0;
  // Where console lines go: written, in order and each whole, when the current pass ends.
  virtual util::ConsoleBatch& console() = 0;
  // The way onto the threads for file work that may block (flushes, large directories).
  virtual util::BlockingLane& blocking() = 0;
  // The HTTP date of an instant (a file's modification time), `seconds` after the epoch;
  // valid until the next call.
  virtual std::string_view http_date_of(std::int64_t seconds) = 0;

 protected:
  ~RequestServices() = default;
};

}  // namespace quernix::http
