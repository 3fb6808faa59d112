/*
 * Supplies the current time and converts between calendar days, local wall-clock fields, ISO 8601
 * text and Unix seconds. Calendar arithmetic runs through a day number counted from 1970-01-01: a
 * date is turned into it, shifted or compared, and turned back, without involving a time zone. The
 * system's zone enters only where a moment is split into local fields or rebuilt from them. The
 * functions that report the present all go through now(), which a process-wide pinned value can
 * override. The text readers accept the whole input or return nothing.
 */
#include "core/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

namespace kr::clock {

namespace {
std::mutex g_mu;
// Guarded by g_mu. While it is empty, now() reads the system clock.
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

// There is one slot and no stack: a second Pin replaces the first one's time, and destroying
// either returns the program to the real clock.
Pin::Pin(TimePoint t) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_pinned = t;
}
Pin::~Pin() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_pinned.reset();
}

// Counts years from March, so that the leap day falls at the very end of a year and does not
// disturb the month lengths. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of
// year 306 and day of era 135080; 4 * 146097 + 135080 - 719468 is 0.
int64_t days_from_civil(Day d) {
  int64_t y = d.year;
  unsigned m = static_cast<unsigned>(d.month), dd = static_cast<unsigned>(d.day);
  y -= m <= 2;
  // An era is 400 years, or 146097 days. C++ division rounds towards zero, so negative years are
  // shifted first to round down: year -1 belongs to era -1, as year 399 of it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 gives the days before a month when March is 0: April gives 31 and May
  // 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + dd - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, using the same March-based year and 400-year eras.
Day civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the final correction it would come to 400, one
  // year too far.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began in the previous calendar year,
  // so one is added back.
  return Day{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Limits years to 1 through 9999, which fit the four-digit form. Century years are leap only when
// divisible by 400: 2000 has a 29 February, 1900 has none.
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
  // Can skip checking the characters because iso_day_shape has already proved that they are
  // digits.
  auto number = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!valid_day(y, m, d)) return std::nullopt;
  return Day{y, m, d};
}

namespace {

// The number the `n` ASCII digits of `s` from `from` spell, or none.
std::optional<int> ascii_number(std::string_view s, size_t from, size_t n) {
  if (from + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// Tells the forms apart by a hyphen after the year and a "W" at the next position, then demands
// that the text end exactly where that form ends.
std::optional<Day> read_iso_date(std::string_view s) {
  auto digits = [&](size_t from, size_t n) { return ascii_number(s, from, n); };
  const auto year = digits(0, 4);
  // The shortest accepted form, YYYYWww, has seven characters, so this check also makes the
  // fixed-position reads below stay within the text.
  if (!year || *year < 1 || s.size() < 7) return std::nullopt;
  const bool dashed = s[4] == '-';
  const size_t at = dashed ? 5 : 4;
  if (s[at] == 'W') {
    // Week forms: week 1 holds the year's first Thursday.
    const auto week = digits(at + 1, 2);
    size_t end = at + 3;
    int weekday_no = 1;
    if (s.size() > end) {
      if (dashed) {
        // The day must be written in the same style as the week: 2024-W05-3 or 2024W053, not a
        // mixture.
        if (s[end] != '-') return std::nullopt;
        ++end;
      }
      const auto d = digits(end, 1);
      if (!d) return std::nullopt;
      weekday_no = *d;
      ++end;
    }
    if (!week || end != s.size() || weekday_no < 1 || weekday_no > 7) return std::nullopt;
    const Day jan4{*year, 1, 4};
    // 4 January is always in week 1, so stepping back to its Monday finds the start of that week.
    // In 2020 it was a Saturday (5), which puts the start at 2019-12-30.
    const int64_t monday1 = days_from_civil(jan4) - weekday(jan4);
    const int jan1 = weekday(Day{*year, 1, 1});
    const bool leap = valid_day(*year, 2, 29);
    // A year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year. 2020 was
    // a leap year starting on a Wednesday, so it has 53.
    const int weeks = jan1 == 3 || (leap && jan1 == 2) ? 53 : 52;
    if (*week < 1 || *week > weeks) return std::nullopt;
    const Day out = civil_from_days(monday1 + (*week - 1) * 7 + (weekday_no - 1));
    // A week can run past the end of its year: 9999-W52-6 would be the first day of year 10000.
    if (out.year < 1 || out.year > 9999) return std::nullopt;
    return out;
  }
  const size_t want = dashed ? 10 : 8;
  if (s.size() != want || (dashed && s[7] != '-')) return std::nullopt;
  const auto m = digits(at, 2), d = digits(dashed ? 8 : 6, 2);
  if (!m || !d || !valid_day(*year, *m, *d)) return std::nullopt;
  return Day{*year, *m, *d};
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
  // The remainder is negative for days well before 1970. Day -5 gives -2, which becomes 5, a
  // Saturday.
  int64_t w = (z + 3) % 7;
  if (w < 0) w += 7;
  return static_cast<int>(w);
}

Local to_local(TimePoint t) {
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
  // The cast rounds towards zero, so a moment before 1970 with a fraction lands one second too
  // late. Stepping back keeps millis between 0 and 999: 0.3 seconds before 1970 becomes second -1
  // with 700 ms.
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

std::optional<Day> local_day_of(int64_t unix_seconds) {
  // Beyond these the year can't be 1 to 9999 in any zone (and time_t math
  // stays far from overflow).
  if (unix_seconds < -62135596800 - 86400 || unix_seconds > 253402300799 + 86400) return std::nullopt;
  const std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  const Day d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  // The range test above leaves a day of slack on each side for the zone offset; this settles the
  // exact limit on the local year.
  if (d.year < 1 || d.year > 9999) return std::nullopt;
  return d;
}

namespace {

// `n` ASCII digits at `s[i]`, read as a number and stepped over.
std::optional<int> digits(std::string_view s, size_t& i, size_t n) {
  // The position moves only on success.
  const auto v = ascii_number(s, i, n);
  if (v) i += n;
  return v;
}

// HH[:MM[:SS[.f{1,6}]]] at s[i]; false when malformed.
bool read_time(std::string_view s, size_t& i, int& h, int& m, int& sec, int& micros, bool whole_only) {
  auto hh = digits(s, i, 2);
  if (!hh || *hh > 23) return false;
  h = *hh;
  if (i < s.size() && s[i] == ':') {
    ++i;
    auto mm = digits(s, i, 2);
    if (!mm || *mm > 59) return false;
    m = *mm;
    if (i < s.size() && s[i] == ':') {
      ++i;
      auto ss = digits(s, i, 2);
      if (!ss || *ss > 59) return false;
      sec = *ss;
      if (i < s.size() && s[i] == '.') {
        if (whole_only) return false;
        ++i;
        size_t n = 0;
        int f = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 6) f = f * 10 + (s[i++] - '0'), ++n;
        if (n == 0) return false;
        // Scales a short fraction to microseconds: ".5" is read as 5 and becomes 500000.
        for (size_t k = n; k < 6; ++k) f *= 10;
        micros = f;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<IsoMoment> read_iso_moment(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  auto day = parse_day(s.substr(0, 10));
  if (!day) return std::nullopt;
  IsoMoment m;
  m.local.day = *day;
  size_t i = 10;
  if (i == s.size()) return m;
  if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
  ++i;
  if (!read_time(s, i, m.local.hour, m.local.minute, m.local.second, m.micros, false)) return std::nullopt;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const double sign = s[i] == '-' ? -1 : 1;
    ++i;
    int h = 0, mi = 0, sec = 0, micros = 0;
    const size_t start = i;
    // The length test makes minutes compulsory in an offset: "+05:30" passes, while "+05" and
    // "+0530" leave only two characters read and are refused.
    if (!read_time(s, i, h, mi, sec, micros, false) || i - start < 5) return std::nullopt;
    // "-05:30" gives -19800 seconds.
    m.offset = sign * (h * 3600 + mi * 60 + sec + micros / 1e6);
  }
  if (i != s.size()) return std::nullopt;
  return m;
}

// The fraction of the moment is not written, and the offset is cut to whole minutes, so seconds in
// an offset do not appear.
std::string iso_seconds(const IsoMoment& m) {
  std::string out = iso(m.local.day, m.local.hour, m.local.minute, m.local.second);
  if (m.offset) {
    const int off = static_cast<int>(*m.offset / 60);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
    out += buf;
  }
  return out;
}

double unix_seconds(const IsoMoment& m) {
  const double frac = m.micros / 1e6;
  if (m.offset) {
    // The wall-clock reading is counted as if it were UTC and the offset then taken off:
    // 1970-01-01T01:00+01:00 is 3600 - 3600 = 0.
    const int64_t wall =
        days_from_civil(m.local.day) * 86400 + m.local.hour * 3600 + m.local.minute * 60 + m.local.second;
    return static_cast<double>(wall) + frac - *m.offset;
  }
  Local l = m.local;
  // The fraction is added from micros below, so millis must not contribute a second time.
  l.millis = 0;
  const auto t = std::chrono::time_point_cast<std::chrono::seconds>(from_local(l));
  return static_cast<double>(t.time_since_epoch().count()) + frac;
}

int64_t civil_seconds_between(const Local& a, const Local& b) {
  auto secs = [](const Local& l) { return days_from_civil(l.day) * 86400 + l.hour * 3600 + l.minute * 60 + l.second; };
  return secs(b) - secs(a);
}

std::string stamp() {
  const std::string now = now_iso();  // YYYY-MM-DDTHH:MM:SS
  // Cuts fixed positions out of the ISO text: 2024-03-05T14:07:09 becomes 20240305-1407.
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
  // Lies between 0 and 86399 even before 1970: one second before it gives day -1 and 86399, which
  // is 23:59:59.
  const int64_t rest = t - days * 86400;
  return iso(civil_from_days(days), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
             static_cast<int>(rest % 60));
}

std::string now_iso_plus(int64_t seconds) {
  Local l = to_local(now());
  // Treats each day as exactly 86400 seconds, so 23:59:30 plus 60 gives 00:00:30 on the next day.
  int64_t t = days_from_civil(l.day) * 86400 + l.hour * 3600 + l.minute * 60 + l.second + seconds;
  int64_t days = t / 86400 - (t % 86400 < 0 ? 1 : 0);
  int64_t rest = t - days * 86400;
  return iso(civil_from_days(days), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
             static_cast<int>(rest % 60));
}

}  // namespace kr::clock
