// HTTP dates: a date that parses, written as an IMF-fixdate, parses back to the same instant,
// and every writable instant survives writing and reading.
#include <cstdint>
#include <string>

#include "date_range.hpp"
#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "web/http_date.hpp"

namespace quernix::fuzz {
namespace {

void run(Input input) {
  // "now" only decides the century of two-digit years; keep it a clock's value.
  const auto now = static_cast<std::int64_t>(input.number(8) % (kLastDateSeconds + 1));
  const std::int64_t instant = date_seconds(input.number(8));
  std::string_view text = input.rest();

  if (auto seconds = web::parse_http_date(text, now)) {
    // A leap second ending 9999 reads as the first instant of 10000, which no four-digit year
    // writes; every other parsed instant is writable.
    check(*seconds >= kFirstDateSeconds && *seconds <= kLastDateSeconds + 1,
          "a parsed date lies in years 0 to 9999", text);
    if (*seconds <= kLastDateSeconds) {
      std::string written = web::format_http_date(*seconds);
      check(written.size() == 29, "an IMF-fixdate has 29 characters", written);
      auto again = web::parse_http_date(written, now);
      check(again && *again == *seconds, "a parsed date writes and reads back the same", text);
    }
  }

  std::string written = web::format_http_date(instant);
  auto read = web::parse_http_date(written, now);
  check(read && *read == instant, "an instant writes and reads back the same", written);
}

}  // namespace
}  // namespace quernix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quernix::fuzz::run(quernix::fuzz::Input(data, size));
  return 0;
}
