// The dashboard's business summary and sales trend: a chosen period (month
// to date, last month, this quarter, this year, all time) against the same
// stretch before it, the summary figures of a window on the P&L's own
// definitions, the relative change of two figures, and the month-by-month
// rows the monthly sales chart draws. Everything here only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "calc/base/base.h"
#include "charts/charts.h"
#include "core/clock.h"

namespace kr::calc {

// A period's window and the window before it, every day inclusive.
struct PeriodRange {
  clock::Day start, end, prev_start, prev_end;
};

// The window of a key of PERIODS counted from `today` (the local day when
// none): month to date, last month, quarter to date and year to date
// against the same stretch one, one, three and twelve months earlier; none
// for "all" and for any key not in the table.
std::optional<PeriodRange> period_range(std::string_view key, std::optional<clock::Day> today = std::nullopt);

// The day `n` calendar months before `day`, its day of month kept inside
// the month reached (31 March one month back is the last day of February).
clock::Day _months_back(clock::Day day, int n);

struct PeriodSummary {
  int64_t orders = 0;            // non-cancelled orders dated in the window
  double revenue = 0;            // the P&L's gross revenue
  double profit = 0;             // the P&L's gross profit
  double vials = 0;              // those orders' vials
  std::optional<double> margin;  // profit over revenue; none without revenue
  double cash = 0;               // money in by the day it moved
};

// The summary of the inclusive window; with no start, all time. One count
// over v_order, the P&L and the cash figure.
PeriodSummary period_summary(db::Connection& conn, std::optional<clock::Day> start = std::nullopt,
                             std::optional<clock::Day> end = std::nullopt);

// (now - before) / |before|; none when before is none or 0, or now is none.
std::optional<double> change(std::optional<double> now, std::optional<double> before);

// One calendar month of the trend: the chart draws these rows as they are.
using TrendRow = charts::TrendRow;

struct Trend {
  std::vector<TrendRow> rows;  // oldest month first
  int64_t undated = 0;         // non-cancelled orders with no order date
};

// The last `months` calendar months (at least 1), the month of `today` (the
// local day when none) last: revenue and gross profit (before payment-method
// costs) by order date less refunds by their own day, cash by the day it
// moved, order counts. Three grouped queries, one pass over the refund
// events and one count, whatever the number of months.
Trend sales_trend(db::Connection& conn, int months = 12, std::optional<clock::Day> today = std::nullopt);

}  // namespace kr::calc
