#include "web/http_date.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace quernix::web {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::array<std::string_view, 7> DAY_NAMES = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> LONG_DAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> MONTH_NAMES = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// 0 for Sunday; 1970-01-01 was a Thursday.
unsigned weekday_from_days(std::int64_t days) {
  std::int64_t w = (days + 4) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

bool is_leap(std::int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Writes a value below 100 as two digits and moves `out` on.
void put_two_digits(char*& out, unsigned value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
}

// Writes value in decimal, padded with zeros to at least `width` digits, and moves `out` on.
void put_number(char*& out, std::int64_t value, int width) {
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  for (int i = n; i < width; ++i) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
}

// Reads a date field by field; every read fails once a previous one has failed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && rest_.empty(); }

  void literal(std::string_view expected) {
    if (ok_ && rest_.starts_with(expected)) {
      rest_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
  }

  // Exactly `count` decimal digits.
  unsigned digits(std::size_t count) {
    unsigned value = 0;
    if (!ok_ || rest_.size() < count) {
      ok_ = false;
      return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }

  // The day of an asctime date: two digits, or a space and one digit.
  unsigned asctime_day() {
    if (ok_ && rest_.starts_with(' ')) {
      rest_.remove_prefix(1);
      return digits(1);
    }
    return digits(2);
  }

  // The index of the name that the text continues with.
  template <std::size_t N>
  unsigned one_of(const std::array<std::string_view, N>& names) {
    if (ok_) {
      for (unsigned i = 0; i < N; ++i) {
        if (rest_.starts_with(names[i])) {
          rest_.remove_prefix(names[i].size());
          return i;
        }
      }
    }
    ok_ = false;
    return 0;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct Fields {
  unsigned weekday = 0;
  std::int64_t year = 0;
  unsigned month = 0;  // 0 to 11 as read
  unsigned day = 0;
  unsigned hour = 0, minute = 0, second = 0;
};

void read_time(Cursor& c, Fields& f) {
  f.hour = c.digits(2);
  c.literal(":");
  f.minute = c.digits(2);
  c.literal(":");
  f.second = c.digits(2);
}

std::optional<std::int64_t> to_seconds(const Fields& f) {
  unsigned month = f.month + 1;
  if (f.day < 1 || f.day > days_in_month(f.year, month)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;  // 60: leap second
  std::int64_t days = days_from_civil(f.year, month, f.day);
  if (weekday_from_days(days) != f.weekday) return std::nullopt;
  return days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
}

// The year that a two-digit RFC 850 year stands for, seen from the year `now_year`.
std::int64_t expand_two_digit_year(unsigned yy, std::int64_t now_year) {
  std::int64_t year = now_year - ((now_year % 100) + 100) % 100 + yy;
  return year > now_year + 50 ? year - 100 : year;
}

}  // namespace

std::string format_http_date(std::int64_t seconds) {
  return std::string(HttpDateText(seconds).view());
}

HttpDateText::HttpDateText(std::int64_t seconds) {
  std::int64_t days = floor_div(seconds, kSecondsPerDay);
  std::int64_t remainder = seconds % kSecondsPerDay;
  auto of_day = static_cast<unsigned>(remainder < 0 ? remainder + kSecondsPerDay : remainder);
  CivilDate date = civil_from_days(days);
  // Names and separators have fixed sizes, so each is copied as a whole.
  char* out = text_;
  std::memcpy(out, DAY_NAMES[weekday_from_days(days)].data(), 3);
  std::memcpy(out + 3, ", ", 2);
  out += 5;
  put_two_digits(out, date.day);
  *out++ = ' ';
  std::memcpy(out, MONTH_NAMES[date.month - 1].data(), 3);
  out += 3;
  *out++ = ' ';
  if (date.year >= 0 && date.year <= 9999) {
    auto year = static_cast<unsigned>(date.year);
    put_two_digits(out, year / 100);
    put_two_digits(out, year % 100);
  } else {
    put_number(out, date.year, 4);
  }
  *out++ = ' ';
  put_two_digits(out, of_day / 3600);
  *out++ = ':';
  put_two_digits(out, of_day / 60 % 60);
  *out++ = ':';
  put_two_digits(out, of_day % 60);
  std::memcpy(out, " GMT", 4);
  size_ = static_cast<std::size_t>(out + 4 - text_);
}

std::optional<std::int64_t> parse_http_date(std::string_view text, std::int64_t now) {
  Fields f;
  Cursor c(text);
  if (text.size() > 3 && text[3] == ',') {
    // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
    f.weekday = c.one_of(DAY_NAMES);
    c.literal(", ");
    f.day = c.digits(2);
    c.literal(" ");
    f.month = c.one_of(MONTH_NAMES);
    c.literal(" ");
    f.year = c.digits(4);
    c.literal(" ");
    read_time(c, f);
    c.literal(" GMT");
  } else if (text.find(',') != std::string_view::npos) {
    // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    f.weekday = c.one_of(LONG_DAY_NAMES);
    c.literal(", ");
    f.day = c.digits(2);
    c.literal("-");
    f.month = c.one_of(MONTH_NAMES);
    c.literal("-");
    unsigned yy = c.digits(2);
    c.literal(" ");
    read_time(c, f);
    c.literal(" GMT");
    f.year = expand_two_digit_year(yy, civil_from_days(floor_div(now, kSecondsPerDay)).year);
  } else {
    // asctime: Sun Nov  6 08:49:37 1994
    f.weekday = c.one_of(DAY_NAMES);
    c.literal(" ");
    f.month = c.one_of(MONTH_NAMES);
    c.literal(" ");
    f.day = c.asctime_day();
    c.literal(" ");
    read_time(c, f);
    c.literal(" ");
    f.year = c.digits(4);
  }
  if (!c.at_end()) return std::nullopt;
  return to_seconds(f);
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  return parse_http_date(text, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace quernix::web
