// Dates, periods and the small text filters beside them.
#include <array>
#include <cctype>
#include <string>

#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "site/tables.h"

namespace kr::helpers {

namespace {

// Checks nothing: callers must pass digits only, and few enough to fit an int. The callers here
// test the characters first and pass four at most.
int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The day of ISO week `week`, weekday `wd` (1 = Monday) of `year`.
std::optional<clock::Day> week_day(int year, int week, int wd) {
  if (year < 1 || week < 1 || wd < 1 || wd > 7) return std::nullopt;
  // Week 1 holds the year's first Thursday: it starts on the Monday on or
  // before 4 January.
  clock::Day jan4{year, 1, 4};
  // clock::weekday counts from Monday as 0. 4 January 2026 is a Sunday (6), so week 1 of 2026
  // starts on 29 December 2025.
  int64_t week1_monday = clock::days_from_civil(jan4) - clock::weekday(jan4);
  if (week > 52) {
    // A 53rd week exists only when the year starts on a Thursday, or on a
    // Wednesday in a leap year.
    int first = clock::weekday(clock::Day{year, 1, 1});
    bool leap = clock::valid_day(year, 2, 29);
    // 2026 starts on a Thursday, so its week 53 is accepted; for a year without one the text is
    // refused and doesn't roll over into the next year.
    if (week > 53 || !(first == 3 || (first == 2 && leap))) return std::nullopt;
  }
  // For 2026-W02-3 this adds 7 + 2 days to 29 December 2025, which gives 7 January 2026.
  clock::Day d = clock::civil_from_days(week1_monday + (week - 1) * 7 + (wd - 1));
  // A week can run past its own year: 31 December 9999 is a Friday, so the weekend of that week 52
  // falls in the year 10000 and is refused.
  if (d.year < 1 || d.year > 9999) return std::nullopt;
  return d;
}

std::string month_day(const clock::Day& d) {
  return std::string(clock::month_abbr(d.month)) + " " + std::to_string(d.day);
}

std::string with_year(const clock::Day& d) { return month_day(d) + ", " + std::to_string(d.year); }

// The pattern is built on the first call and then shared; the static's initialization is safe when
// several threads arrive at once.
const re::Pattern& unit_pattern() {
  static const re::Pattern p(site::UNIT);
  return p;
}

}  // namespace

std::optional<clock::Day> iso_day(std::string_view s) {
  auto day = [](int y, int m, int d) -> std::optional<clock::Day> {
    if (!clock::valid_day(y, m, d)) return std::nullopt;
    return clock::Day{y, m, d};
  };
  // Extended calendar form YYYY-MM-DD and basic form YYYYMMDD.
  if (auto d = clock::parse_day(s)) return d;
  if (s.size() == 8 && text::is_ascii_digits(s))
    return day(to_int(s.substr(0, 4)), to_int(s.substr(4, 2)), to_int(s.substr(6, 2)));
  // Week dates: YYYY-Www, YYYY-Www-D, YYYYWww, YYYYWwwD.
  if (s.size() >= 7 && text::is_ascii_digits(s.substr(0, 4))) {
    std::string_view rest = s.substr(4);
    bool dashed = !rest.empty() && rest[0] == '-';
    if (dashed) rest.remove_prefix(1);
    // Anything that starts with four digits and got this far must be a week date, so a text such
    // as "2026-01-5" is refused here.
    if (rest.size() < 3 || rest[0] != 'W' || !text::is_ascii_digits(rest.substr(1, 2))) return std::nullopt;
    int week = to_int(rest.substr(1, 2));
    rest.remove_prefix(3);
    // Without a weekday the week stands for its Monday: 2026-W05 reads as 26 January 2026.
    int wd = 1;
    if (!rest.empty()) {
      if (dashed) {
        if (rest[0] != '-') return std::nullopt;
        rest.remove_prefix(1);
      }
      // Exactly one digit may follow, so a trailing dash as in "2026-W05-" is refused. The digits
      // 0, 8 and 9 pass here and are turned down by week_day.
      if (rest.size() != 1 || !text::is_ascii_digits(rest)) return std::nullopt;
      wd = rest[0] - '0';
    } else if (!dashed && s.size() != 7) {
      return std::nullopt;
    }
    return week_day(to_int(s.substr(0, 4)), week, wd);
  }
  return std::nullopt;
}

Value f_date(const Value& v, std::string_view style) {
  std::string s = v.truthy() ? text::strip(v.str()) : "";
  // Only the first ten characters are tried as a date; whatever follows them is looked at below as
  // a time.
  auto d = iso_day(text::cut(s, 10));
  if (!d) {
    if (v.is_none() || (v.is_string() && v.str().empty())) return Value("");
    return v;
  }
  std::string out = month_day(*d);
  // The short style drops the year only when it is the current one, so an older date can't be
  // mistaken for this year's.
  if (!(style == "short" && d->year == clock::today_day().year)) out += ", " + std::to_string(d->year);
  std::string rest = text::strip(text::lstrip(text::substr(s, 10), "T "));
  // The shape is tested before to_int reads the digits. From "2026-11-18T14:05:09" the rest is
  // "14:05:09", which adds ", 2:05 PM"; the seconds are ignored, and hour 0 shows as 12 AM.
  if (style != "day" && rest.size() >= 5 && std::isdigit(static_cast<unsigned char>(rest[0])) &&
      std::isdigit(static_cast<unsigned char>(rest[1])) && rest[2] == ':' &&
      std::isdigit(static_cast<unsigned char>(rest[3])) && std::isdigit(static_cast<unsigned char>(rest[4]))) {
    int h = to_int(rest.substr(0, 2));
    int h12 = h % 12 == 0 ? 12 : h % 12;
    out += ", " + std::to_string(h12) + ":" + rest.substr(3, 2) + (h < 12 ? " AM" : " PM");
  }
  // Done last, so that the spaces before the year, the time and AM or PM are replaced too.
  return Value(text::replace(out, " ", NBSP));
}

Value f_longdate(const Value& v) {
  // Unlike f_date this doesn't strip the text first, so a date with blanks before it isn't
  // recognized and comes back as it was.
  auto d = iso_day(text::cut(v.is_none() ? "" : v.str(), 10));
  if (!d) return v.truthy() ? v : Value("");
  return Value(with_year(*d));
}

Value f_dayname(const Value& v) {
  auto d = iso_day(text::cut(v.is_none() ? "" : v.str(), 10));
  if (!d) return v.truthy() ? v : Value("");
  return Value(std::string(clock::weekday_name(clock::weekday(*d))) + ", " + std::string(clock::month_name(d->month)) +
               " " + std::to_string(d->day));
}

Value f_keepunits(const Value& v) {
  std::string repl = std::string("\\1") + NBSP + "\\2";
  if (v.is_text()) return Value(unit_pattern().sub(repl, v.text()));
  // Markup is changed inside its HTML and wrapped as markup again, so it isn't taken for plain
  // text afterwards.
  if (v.is_markup()) return Value::markup(unit_pattern().sub(repl, v.markup_html()));
  return v;
}

std::string f_weblink(const Value& v) {
  if (!v.is_text()) return "";
  return db::web_link(v).value_or("");
}

Value f_flag_label(const Value& v) {
  if (v.is_string()) {
    if (const std::string* label = site::lookup(site::COA_FLAG_LABEL(), v.str())) return Value(*label);
  }
  return v.truthy() ? v : Value(DASH);
}

std::optional<std::string> _date_range(const std::optional<clock::Day>& start, const clock::Day& end) {
  if (!start) return std::nullopt;
  const clock::Day& a = *start;
  const std::string dash = " \u2013 ";
  if (a == end) return with_year(a);
  // The year must be compared before the month: October 2025 to October 2026 shares a month but
  // has to show both years.
  if (a.year != end.year) return with_year(a) + dash + with_year(end);
  if (a.month == end.month) return month_day(a) + dash + std::to_string(end.day) + ", " + std::to_string(end.year);
  return month_day(a) + dash + month_day(end) + ", " + std::to_string(end.year);
}

}  // namespace kr::helpers
