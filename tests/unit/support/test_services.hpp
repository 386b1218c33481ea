#pragma once

#include <functional>
#include <string>

#include "http/request_services.hpp"
#include "util/open_file.hpp"
#include "web/http_date.hpp"

namespace quernix::test_support {

// The services a worker lends its requests, for stages run outside one: each file opened for
// its caller alone (or through `open`, when set), a line buffer and clock of its own, console
// lines written at once, and a lane that runs blocking work at once unless `lane` names
// another.
class TestServices final : public http::RequestServices {
 public:
  std::function<util::Result<util::OpenFile, util::IoError>(const std::string&)> open;
  util::BlockingLane* lane = nullptr;
  std::string line;
  util::TimestampClock timestamps;

  util::Result<util::OpenFile, util::IoError> open_file(const std::string& path) override {
    return open ? open(path) : util::open_for_reading(path);
  }
  std::string& line_buffer() override { return line; }
  util::TimestampClock& clock() override { return timestamps; }
  util::ConsoleBatch& console() override { return lines_; }
  util::BlockingLane& blocking() override { return lane ? *lane : here_; }
  std::string_view http_date_of(std::int64_t seconds) override { return dates_.text(seconds); }

 private:
  util::BlockingLane here_;
  util::ConsoleBatch lines_;
  web::HttpDateMemo dates_;
};

// The services of the requests a test builds without naming any, one set per thread.
inline TestServices& direct_services() {
  thread_local TestServices services;
  return services;
}

// Lends `lane` to the requests of direct_services() while it lasts.
class ScopedLane {
 public:
  explicit ScopedLane(util::BlockingLane* lane) : saved_(direct_services().lane) {
    direct_services().lane = lane;
  }
  ScopedLane(const ScopedLane&) = delete;
  ScopedLane& operator=(const ScopedLane&) = delete;
  ~ScopedLane() { direct_services().lane = saved_; }

 private:
  util::BlockingLane* saved_;
};

}  // namespace quernix::test_support
