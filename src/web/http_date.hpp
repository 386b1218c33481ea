#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quernix::web {

// The instant `seconds` after the Unix epoch as an IMF-fixdate in GMT, such as
// "Sun, 13 Sep 2020 12:26:40 GMT".
std::string format_http_date(std::int64_t seconds);

// The same text held in place, for a caller that copies it on (a header value) without a
// string of its own.
class HttpDateText {
 public:
  explicit HttpDateText(std::int64_t seconds);
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[64];  // 29 characters for years of four digits; room for any 64-bit year
  std::size_t size_;
};

// The text of the last instant asked for, kept: answers about the same file one after another
// ask for the same modification time, which is then formatted once.
class HttpDateMemo {
 public:
  // Valid until the next call for another instant.
  std::string_view text(std::int64_t seconds) {
    if (seconds != seconds_) {
      text_ = HttpDateText(seconds);
      seconds_ = seconds;
    }
    return text_.view();
  }

 private:
  std::int64_t seconds_ = 0;
  HttpDateText text_{0};
};

// Seconds since the Unix epoch of an HTTP date in one of the three forms recipients accept:
// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime form ("Sun Nov  6 08:49:37 1994").
// Empty for anything else, including an impossible date or a day name that does not fit it.
// A two-digit RFC 850 year more than 50 years after the year of `now` (seconds since the
// epoch) means the latest past year with the same last two digits.
std::optional<std::int64_t> parse_http_date(std::string_view text, std::int64_t now);

// The same, relative to the current time.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace quernix::web
