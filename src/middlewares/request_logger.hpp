#pragma once

#include <optional>
#include <string>

#include "color/printer.hpp"
#include "http/chain.hpp"
#include "util/time.hpp"

namespace quernix::middlewares {

// The style of a status code in the log line: bold green for 2xx, bold yellow for 1xx and
// 3xx, bold red for anything else.
const color::Style& status_style(unsigned status);

// The last after stage: prints one line per answered request on standard output and turns
// failures into error pages.
class RequestLogger final : public http::AfterStage {
 public:
  // Gives the current time as the log line shows it, valid while `clock` is unchanged.
  using Clock = std::string_view (*)(util::TimestampClock& clock);

  // Prints to standard output with the local time, formatted once a second per worker.
  RequestLogger();
  RequestLogger(color::Printer printer, Clock clock) : printer_(printer), clock_(clock) {}

  // Prints the line for the request.
  void log(const http::Request& request, http::Status status) const;

  http::Response after(const http::Request& request, http::Response response) const override;
  // Logs the failure; a 401 passes unchanged, anything else becomes the error page.
  http::Outcome catch_failure(const http::Request& request, http::Failure failure) const override;

 private:
  color::Printer printer_;
  Clock clock_;
};

}  // namespace quernix::middlewares
