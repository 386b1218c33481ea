#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quernix::util {

// A calendar date (proleptic Gregorian) and time of day in the host's local zone.
struct LocalDateTime {
  std::int64_t year = 1970;
  unsigned month = 1;   // 1 to 12
  unsigned day = 1;     // 1 to 31
  unsigned hour = 0;    // 0 to 23
  unsigned minute = 0;  // 0 to 59
  unsigned second = 0;  // 0 to 59, 60 only in a zone that counts leap seconds
  std::uint32_t nanosecond = 0;
  std::int32_t utc_offset = 0;  // seconds east of UTC in force at that instant

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Why a conversion gave no date-time.
inline constexpr std::string_view kNoSuchLocalTime = "No such local time";

// The instant `seconds` + `nanoseconds` / 1e9 after the Unix epoch (negative values lie
// before it; nanoseconds may have any sign and size) in the host's local time zone (TZ,
// or the system's default zone). Empty, meaning kNoSuchLocalTime, when the instant has no
// calendar date that the result can hold.
std::optional<LocalDateTime> system_time_to_date_time(std::int64_t seconds,
                                                      std::int64_t nanoseconds);

// The same for a file time as `stat` reports it.
inline std::optional<LocalDateTime> system_time_to_date_time(const struct timespec& time) {
  return system_time_to_date_time(time.tv_sec, time.tv_nsec);
}

// Appends the date-time as "%Y-%m-%d %H:%M:%S": the year with at least four digits, or with
// an explicit sign and at least five characters outside 0 to 9999; no fraction of a second.
void append_timestamp(std::string& out, const LocalDateTime& time);

// The most characters a timestamp takes: a signed 64-bit year and the fifteen after it.
inline constexpr std::size_t kTimestampTextMax = 48;

// Writes the timestamp as above at `out` and returns the position after it.
char* write_timestamp(char* out, const LocalDateTime& time);

std::string format_timestamp(const LocalDateTime& time);

// The current local time in the timestamp format.
std::string now_string();

// The local time in the timestamp format, converted and formatted only when the second
// changes: the C library's conversion takes a process-wide lock. Holds the text of its last
// second, so one clock serves one thread.
class TimestampClock {
 public:
  // The text of the whole second `seconds` after the Unix epoch, as now_string shows it; valid
  // until the next call.
  std::string_view text_at(std::int64_t seconds);
  // The text of the current second, the same as now_string.
  std::string_view now();

 private:
  bool known_ = false;
  std::int64_t second_ = 0;
  std::string text_;
};

}  // namespace quernix::util
