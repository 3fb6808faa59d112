// Charts drawn on the server as SVG: no chart library and no drawing script,
// so a chart works offline, prints with its page and follows the theme.
//
// Marks carry class names only, never colours: the stylesheet colours the
// series ("s1", "s2", "s3") from the theme's --series-N properties. Every
// text that goes into the markup is escaped by text::escape_html_std
// (quotes included), and tooltips travel as JSON in a data-tip attribute
// that the page's script reads with one JSON parse and shows as text.
//
// All functions are pure: no state, database or files; any thread may call
// them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::charts {

// A chart asked of nothing to draw.
class ChartError : public Error {
 public:
  using Error::Error;
};

// An exact dollar amount for tooltips and accessible labels: "$1,234.50",
// "−$1,234.50" (U+2212 below −0.005; −0.005 up to 0 prints unsigned).
std::string money(double v);

// A short dollar amount for axis ticks and direct labels: "$0", "$750",
// "$1.2K", "$1.2M"; U+2212 for every negative value, even "−$0". The unit
// is chosen before rounding, so "$1000" and "$1000K" can happen.
std::string money_short(double v);

// The evenly spaced tick values of a money axis covering lo..hi with about
// `target` intervals: steps of 1, 2, 2.5 or 5 times a power of ten, never
// below one dollar; at least two ticks, ascending, each rounded to 6
// decimals. A range narrower than 1 is widened to lo..lo + 1.
std::vector<double> nice_ticks(double lo, double hi, int target = 4);

// One tooltip row: label, value, series class ("s1".."s3", or "" for none).
using TipRow = std::array<std::string, 3>;

// The tooltip payload {"t": title, "r": rows} as JSON (json.dumps' form,
// non-ASCII as \u escapes), HTML-escaped once for a double-quoted
// attribute. Safe markup: insert it unchanged.
Markup tip(std::string_view title, const std::vector<TipRow>& rows);

// The path data of one column from the baseline y0 to the data end y1
// (chart pixels, y down): rounded at the data end with the radius
// min(r, w / 2, h), square at the base; "" when the column is under half a
// pixel tall. Coordinates print with one decimal; the radius prints as the
// whole number r when r is the smallest, else with one decimal.
std::string _column(double x, double w, double y0, double y1, double r = 4);

// One calendar month of the sales trend, as the trend rows give it.
struct TrendRow {
  std::string month;      // "YYYY-MM"
  std::string label;      // "Jan": the English short month name
  int year = 0;           // the calendar year
  std::string long_name;  // the row's `long`: "January 2026"
  double revenue = 0;
  double gross_profit = 0;
  std::optional<double> margin{};  // gross profit over revenue; none without revenue
  double cash = 0;
  int64_t orders = 0;
};

// The dashboard's monthly sales chart (720 × 250 view box): revenue and,
// with_profit, gross profit as column pairs, cash received as a line with a
// marker per month, all on one dollar axis; the peak month's revenue
// labelled; one focusable hit area with a tooltip per month. `rows` holds
// at least one month, oldest first; throws ChartError when it is empty.
Markup monthly_chart(const std::vector<TrendRow>& rows, bool with_profit = true);

}  // namespace kr::charts
