#include "core/clock.h"

#include <ctime>
#include <mutex>
#include <optional>

namespace kr::clock {

namespace {
std::mutex g_mu;
std::optional<TimePoint> g_pinned;

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}
}  // namespace

TimePoint now() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_pinned) return *g_pinned;
  }
  return std::chrono::system_clock::now();
}

Pin::Pin(TimePoint t) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_pinned = t;
}
Pin::~Pin() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_pinned.reset();
}

int64_t days_from_civil(Day d) {
  int64_t y = d.year;
  unsigned m = static_cast<unsigned>(d.month), dd = static_cast<unsigned>(d.day);
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + dd - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Day civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return Day{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

bool valid_day(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d <= max;
}

bool iso_day_shape(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

std::optional<Day> parse_day(std::string_view s) {
  if (!iso_day_shape(s)) return std::nullopt;
  auto number = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!valid_day(y, m, d)) return std::nullopt;
  return Day{y, m, d};
}

std::optional<Day> parse_iso_date(std::string_view s) {
  auto digits = [&](size_t from, size_t n, int& out) {
    if (from + n > s.size()) return false;
    out = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y = 0;
  if (!digits(0, 4, y) || y < 1) return std::nullopt;
  const bool dashed = s.size() > 4 && s[4] == '-';
  size_t at = dashed ? 5 : 4;
  if (at < s.size() && s[at] == 'W') {
    int week = 0, wd = 1;
    if (!digits(at + 1, 2, week)) return std::nullopt;
    at += 3;
    if (at < s.size()) {
      if (dashed) {
        if (s[at] != '-') return std::nullopt;
        ++at;
      }
      if (s.size() != at + 1 || !digits(at, 1, wd)) return std::nullopt;
    }
    if (week < 1 || week > 53 || wd < 1 || wd > 7) return std::nullopt;
    // Monday of week 1: the Monday on or before 4 January.
    const int64_t jan4 = days_from_civil(Day{y, 1, 4});
    const int64_t monday1 = jan4 - weekday(Day{y, 1, 4});
    const int64_t day = monday1 + (week - 1) * 7 + (wd - 1);
    // Week 53 exists only in a year whose next week 1 starts later.
    const int64_t next_monday1 = days_from_civil(Day{y + 1, 1, 4}) - weekday(Day{y + 1, 1, 4});
    if (monday1 + (week - 1) * 7 >= next_monday1) return std::nullopt;
    Day out = civil_from_days(day);
    if (out.year < 1 || out.year > 9999) return std::nullopt;
    return out;
  }
  int m = 0, d = 0;
  if (dashed) {
    if (s.size() != 10 || s[7] != '-' || !digits(5, 2, m) || !digits(8, 2, d)) return std::nullopt;
  } else if (s.size() != 8 || !digits(4, 2, m) || !digits(6, 2, d)) {
    return std::nullopt;
  }
  if (!valid_day(y, m, d)) return std::nullopt;
  return Day{y, m, d};
}

std::string iso(Day d) {
  std::string y = std::to_string(d.year);
  while (y.size() < 4) y = "0" + y;
  return y + "-" + two(d.month) + "-" + two(d.day);
}

std::string iso(Day d, int hour, int minute, int second, char sep) {
  return iso(d) + sep + two(hour) + ":" + two(minute) + ":" + two(second);
}

Day add_days(Day d, int64_t n) { return civil_from_days(days_from_civil(d) + n); }

int weekday(Day d) {
  int64_t z = days_from_civil(d);  // 1970-01-01 was a Thursday (3)
  int64_t w = (z + 3) % 7;
  if (w < 0) w += 7;
  return static_cast<int>(w);
}

Local to_local(TimePoint t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  if (secs > t) secs -= std::chrono::seconds(1);
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  Local l;
  l.day = Day{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  l.hour = tm.tm_hour;
  l.minute = tm.tm_min;
  l.second = tm.tm_sec;
  l.millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count());
  return l;
}

TimePoint from_local(const Local& l) {
  std::tm tm{};
  tm.tm_year = l.day.year - 1900;
  tm.tm_mon = l.day.month - 1;
  tm.tm_mday = l.day.day;
  tm.tm_hour = l.hour;
  tm.tm_min = l.minute;
  tm.tm_sec = l.second;
  tm.tm_isdst = -1;
  std::time_t tt = std::mktime(&tm);
  return std::chrono::system_clock::from_time_t(tt) + std::chrono::milliseconds(l.millis);
}

int64_t civil_seconds_between(const Local& a, const Local& b) {
  auto secs = [](const Local& l) { return days_from_civil(l.day) * 86400 + l.hour * 3600 + l.minute * 60 + l.second; };
  return secs(b) - secs(a);
}

std::string stamp() {
  const std::string now = now_iso();  // YYYY-MM-DDTHH:MM:SS
  return now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2) + "-" + now.substr(11, 2) + now.substr(14, 2);
}

std::string today() { return iso(today_day()); }
Day today_day() { return to_local(now()).day; }

std::string now_iso() {
  Local l = to_local(now());
  return iso(l.day, l.hour, l.minute, l.second);
}

std::string now_utc_iso() {
  const int64_t t = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  // Floor division, so a moment before 1970 still lands on its own day.
  const int64_t days = t / 86400 - (t % 86400 < 0 ? 1 : 0);
  const int64_t rest = t - days * 86400;
  return iso(civil_from_days(days), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
             static_cast<int>(rest % 60));
}

std::string now_iso_plus(int64_t seconds) {
  Local l = to_local(now());
  int64_t t = days_from_civil(l.day) * 86400 + l.hour * 3600 + l.minute * 60 + l.second + seconds;
  int64_t days = t / 86400 - (t % 86400 < 0 ? 1 : 0);
  int64_t rest = t - days * 86400;
  return iso(civil_from_days(days), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
             static_cast<int>(rest % 60));
}

}  // namespace kr::clock
