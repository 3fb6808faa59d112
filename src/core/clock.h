// The program's clock and ISO date helpers.
//
// Every "now" in the program comes from clock::now(), so tests can pin time
// with clock::Pin. Local dates follow the system time zone (TZ), as
// localtime_r does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kr::clock {

using TimePoint = std::chrono::system_clock::time_point;

TimePoint now();

// Pins the clock to `t` for the lifetime of the object (tests only).
class Pin {
 public:
  explicit Pin(TimePoint t);
  ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
};

// A calendar day.
struct Day {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const Day&) const = default;
};

// Days since 1970-01-01 and back (proleptic Gregorian).
int64_t days_from_civil(Day d);
Day civil_from_days(int64_t days);
bool valid_day(int y, int m, int d);
// The stored-day shape: four ASCII digits, "-", two, "-", two (whether it
// names a real day is parse_day's question).
bool iso_day_shape(std::string_view s);
// "YYYY-MM-DD" only, a real calendar day.
std::optional<Day> parse_day(std::string_view s);
// A day in any ISO 8601 date form, ASCII digits only: the calendar forms
// YYYY-MM-DD and YYYYMMDD, and the week forms YYYY-Www, YYYYWww, YYYY-Www-D
// and YYYYWwwD (week 1 holds the year's first Thursday; a week without a
// day is its Monday). None unless it names a real day; nothing around the
// text is allowed.
std::optional<Day> read_iso_date(std::string_view s);
std::string iso(Day d);
// "YYYY-MM-DD" `sep` "HH:MM:SS".
std::string iso(Day d, int hour, int minute, int second, char sep = 'T');
Day add_days(Day d, int64_t n);
int weekday(Day d);  // Monday 0 .. Sunday 6

// The English month names, January first: every month name the program
// writes or reads comes from here, never from the locale.
inline constexpr std::array<std::string_view, 12> MONTH_NAMES{"January",   "February", "March",    "April",
                                                              "May",       "June",     "July",     "August",
                                                              "September", "October",  "November", "December"};
// The full name and the three-letter form ("Jan") of month 1..12.
inline std::string_view month_name(int month) { return MONTH_NAMES.at(static_cast<size_t>(month - 1)); }
inline std::string_view month_abbr(int month) { return month_name(month).substr(0, 3); }
// The English weekday names, Monday first (the numbering of weekday()):
// every weekday name the program writes comes from here, never from the
// locale.
inline constexpr std::array<std::string_view, 7> WEEKDAY_NAMES{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                               "Friday", "Saturday", "Sunday"};
// The full name and the three-letter form ("Mon") of weekday 0..6.
inline std::string_view weekday_name(int day) { return WEEKDAY_NAMES.at(static_cast<size_t>(day)); }
inline std::string_view weekday_abbr(int day) { return weekday_name(day).substr(0, 3); }

// Local wall-clock fields of a moment.
struct Local {
  Day day;
  int hour = 0, minute = 0, second = 0, millis = 0;
};
Local to_local(TimePoint t);
// The moment a local wall-clock reading names (mktime, the zone's rules
// deciding daylight saving).
TimePoint from_local(const Local& l);
// The local calendar day of a unix time in whole seconds, over the whole
// range the system's calendar takes (not only the clock's own years);
// none outside the years 1 to 9999.
std::optional<Day> local_day_of(int64_t unix_seconds);

// An ISO 8601 date or date-time as written: YYYY-MM-DD, then optionally "T"
// or a blank and HH, HH:MM, HH:MM:SS or HH:MM:SS.ffffff (one to six
// digits), then optionally an offset +HH:MM, +HH:MM:SS or +HH:MM:SS.ffffff
// (or "-"). Nothing around the text is allowed. The fraction is kept in
// `micros`; `offset` is in seconds east of UTC, none for a local time.
struct IsoMoment {
  Local local;
  int micros = 0;
  std::optional<double> offset;
};
std::optional<IsoMoment> read_iso_moment(std::string_view s);
// Unix seconds of a moment read so: with an offset, that instant; without,
// this computer's local wall-clock time (mktime, daylight saving decided by
// the zone's rules).
double unix_seconds(const IsoMoment& m);

// Seconds from `a` to `b` counted on the wall clock (civil time, no zone).
int64_t civil_seconds_between(const Local& a, const Local& b);
// The local date and time now to the minute, YYYYMMDD-HHMM, for the names
// of downloaded files.
std::string stamp();

std::string today();    // local day, YYYY-MM-DD
std::string now_iso();  // local moment to the second, YYYY-MM-DDTHH:MM:SS
// The same moment in UTC, YYYY-MM-DDTHH:MM:SS with no zone suffix, for
// comparing with the GMT times a store gives; whatever the local zone.
std::string now_utc_iso();
// The local wall-clock moment `seconds` from now (negative: before), to the
// second, YYYY-MM-DDTHH:MM:SS. The seconds are added to the wall-clock
// reading itself: a daylight-saving change in between does not shift the
// result.
std::string now_iso_plus(int64_t seconds);
Day today_day();

}  // namespace kr::clock
