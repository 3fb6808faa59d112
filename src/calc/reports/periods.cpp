/*
 * Turns a period picked on a page into a window of ISO days with a label, and lists the periods
 * that order and expense dates fall in. period_bounds cuts the value apart by position, reads the
 * numbers with whole() and lets months() check and build the span; a step that fails ends in the
 * all-time period. period_options writes its values in the same layout, so the two have to change
 * together.
 */
#include "calc/reports/periods.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "core/text.h"

namespace kr::calc {

namespace {

// A whole number written in `s`, blanks around allowed; none for anything else.
std::optional<int> whole(std::string_view s) {
  const std::string t = text::strip(s, " \t\n\r\v\f");
  // Six digits at most keep std::stoi within the range of int.
  if (!text::is_ascii_digits(t) || t.size() > 6) return std::nullopt;
  return std::stoi(t);
}

std::string month_label(int y, int m) { return std::string(clock::month_name(m)) + " " + std::to_string(y); }

// Day 1 of month m0 through the end of month m1 of year y, when both are
// real months and the calendar holds the whole span.
std::optional<Window> months(int y, int m0, int m1) {
  // December 9999 is refused because _month_end would have to step to 1 January 10000 to find its
  // last day.
  if (y < 1 || y > 9999 || m0 < 1 || m1 > 12 || (y == 9999 && m1 == 12)) return std::nullopt;
  return Window{clock::iso({y, m0, 1}), clock::iso(_month_end(y, m1))};
}

}  // namespace

clock::Day _month_end(int y, int m) {
  // Going back a day from the first of the next month leaves leap years to the calendar: for
  // February 2024 it is 1 March less one day, the 29th.
  const clock::Day next = m == 12 ? clock::Day{y + 1, 1, 1} : clock::Day{y, m + 1, 1};
  return clock::add_days(next, -1);
}

Period period_bounds(std::string_view period, std::string_view of) {
  const Period all{{}, "All-time"};
  if (of.empty()) return all;
  const std::string_view year_part = of.substr(0, 4);
  if (period == "month") {
    auto y = whole(year_part), m = whole(of.size() > 5 ? of.substr(5, 2) : std::string_view());
    // The size test comes first because substr throws when it starts past the end. "2025-03" gives
    // 2025 and 3.
    if (!y || !m) return all;
    auto w = months(*y, *m, *m);
    return w ? Period{*w, month_label(*y, *m)} : all;
  }
  if (period == "quarter") {
    // The quarter is the last character, which exists since an empty value has already returned.
    // "2025-Q3" gives n = 3 and m0 = 7, so July to September; a quarter of 5 starts at month 13
    // and months() refuses it.
    auto y = whole(year_part), n = whole(of.substr(of.size() - 1));
    if (!y || !n || *n < 1) return all;
    const int m0 = (*n - 1) * 3 + 1;
    auto w = months(*y, m0, m0 + 2);
    return w ? Period{*w, "Q" + std::to_string(*n) + " " + std::to_string(*y)} : all;
  }
  if (period == "year") {
    auto y = whole(of);
    if (!y || *y < 1900 || *y > 2100) return all;
    const std::string ys = std::to_string(*y);
    return {{ys + "-01-01", ys + "-12-31"}, ys};
  }
  return all;
}

PeriodOptions period_options(db::Connection& conn) {
  // The sets drop duplicates and, sorted from the greatest down, put the newest first; text order
  // is date order because the years have four digits.
  std::set<std::string, std::greater<>> months_seen, quarters, years;
  for (const auto& r : conn.execute("SELECT order_date FROM orders WHERE order_date IS NOT NULL "
                                    "UNION SELECT date FROM expenses WHERE date IS NOT NULL")) {
    const std::string d = text_or(r[0]);
    if (d.size() < 7) continue;
    const std::string y = d.substr(0, 4);
    if (!text::is_ascii_digits(y) || y < "1900" || y > "2100") continue;
    // A stored day whose month can't be read names no period.
    auto m = whole(d.substr(5, 2));
    if (!m || *m < 1 || *m > 12) continue;
    months_seen.insert(d.substr(0, 7));
    quarters.insert(y + "-Q" + std::to_string((*m - 1) / 3 + 1));
    years.insert(y);
  }
  PeriodOptions out;
  for (const auto& v : months_seen)
    out.month.emplace_back(v, month_label(std::stoi(v.substr(0, 4)), std::stoi(v.substr(5, 2))));
  for (const auto& v : quarters) out.quarter.emplace_back(v, "Q" + v.substr(v.size() - 1) + " " + v.substr(0, 4));
  for (const auto& v : years) out.year.emplace_back(v, v);
  return out;
}

}  // namespace kr::calc
