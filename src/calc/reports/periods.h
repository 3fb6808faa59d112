// Report periods: a month, quarter or year chosen on a page turned into the
// window of days the money reports take, with the words that name it, and
// the periods the records hold, so a page offers only those.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/reports/report.h"
#include "core/clock.h"

namespace kr::calc {

// The last day of month `m` (1..12) of year `y`.
clock::Day _month_end(int y, int m);

// A window with the words that name it; all time is no days and "All-time".
struct Period {
  Window window;
  std::string label;
};

// The window of a chosen period: "month" with "YYYY-MM" ("March 2025"),
// "quarter" with "YYYY-Qn" ("Q3 2025"), "year" with "YYYY" (1900 to 2100).
// Never fails: any other kind, an empty value, or a value whose numbers
// can't be read or make no real day is all time. Reads nothing.
Period period_bounds(std::string_view period, std::string_view of);

// (value, label) pairs, newest first; each value goes back to
// period_bounds unchanged.
using PeriodChoices = std::vector<std::pair<std::string, std::string>>;
struct PeriodOptions {
  PeriodChoices month, quarter, year;
};
// The months, quarters and years of the order dates (any status) and the
// expense dates. A date counts when it is at least seven characters long,
// starts with a year from 1900 to 2100 and has a month 01..12 after it.
// One statement.
PeriodOptions period_options(db::Connection& conn);

}  // namespace kr::calc
