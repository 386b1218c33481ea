#include "util/time.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace quernix::util {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Writes two digits at p and returns the position after them.
char* put_two_digits(char* p, unsigned value) {
  p[0] = static_cast<char>('0' + value / 10 % 10);
  p[1] = static_cast<char>('0' + value % 10);
  return p + 2;
}

char* put_year(char* p, std::int64_t year) {
  bool plain = year >= 0 && year <= 9999;
  if (!plain) *p++ = year < 0 ? '-' : '+';
  // The magnitude without overflow, even for the most negative value.
  std::uint64_t magnitude =
      year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  for (auto n = end - digits; n < 4; ++n) *p++ = '0';
  return std::copy(digits, end, p);
}

}  // namespace

std::optional<LocalDateTime> system_time_to_date_time(std::int64_t seconds,
                                                      std::int64_t nanoseconds) {
  // Floor the instant to whole seconds, leaving 0 to 999 999 999 nanoseconds.
  std::int64_t carry = nanoseconds / kNanosPerSecond;
  std::int64_t nanos = nanoseconds % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --carry;
  }
  std::int64_t floored;
  if (__builtin_add_overflow(seconds, carry, &floored)) return std::nullopt;
  if (floored < std::numeric_limits<time_t>::min() ||
      floored > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }

  // The C library converts with the offset in force at that instant; localtime_r reads the
  // zone once per process (tzset() re-reads it) instead of on every call.
  time_t t = static_cast<time_t>(floored);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;

  LocalDateTime out;
  out.year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  out.month = static_cast<unsigned>(tm.tm_mon + 1);
  out.day = static_cast<unsigned>(tm.tm_mday);
  out.hour = static_cast<unsigned>(tm.tm_hour);
  out.minute = static_cast<unsigned>(tm.tm_min);
  out.second = static_cast<unsigned>(tm.tm_sec);
  out.nanosecond = static_cast<std::uint32_t>(nanos);
  out.utc_offset = static_cast<std::int32_t>(tm.tm_gmtoff);
  return out;
}

char* write_timestamp(char* out, const LocalDateTime& time) {
  char* p = put_year(out, time.year);
  *p++ = '-';
  p = put_two_digits(p, time.month);
  *p++ = '-';
  p = put_two_digits(p, time.day);
  *p++ = ' ';
  p = put_two_digits(p, time.hour);
  *p++ = ':';
  p = put_two_digits(p, time.minute);
  *p++ = ':';
  return put_two_digits(p, time.second);
}

void append_timestamp(std::string& out, const LocalDateTime& time) {
  char buffer[kTimestampTextMax];
  out.append(buffer, write_timestamp(buffer, time));
}

std::string format_timestamp(const LocalDateTime& time) {
  std::string out;
  out.reserve(20);
  append_timestamp(out, time);
  return out;
}

std::string now_string() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto local = system_time_to_date_time(now);
  // The clock always reads a time with a calendar date; the fallback only keeps this total.
  return local ? format_timestamp(*local) : std::string(kNoSuchLocalTime);
}

std::string_view TimestampClock::text_at(std::int64_t seconds) {
  if (known_ && seconds == second_) return text_;
  auto local = system_time_to_date_time(seconds, 0);
  text_.clear();
  if (local) {
    append_timestamp(text_, *local);
  } else {
    text_ = kNoSuchLocalTime;
  }
  second_ = seconds;
  known_ = true;
  return text_;
}

std::string_view TimestampClock::now() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return text_at(now.tv_sec);
}

}  // namespace quernix::util
