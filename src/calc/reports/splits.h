// The P&L of a window split into columns: by how customers paid (each order
// by the shares of its payments) and by the store each order came from.
// Both show the same rows from the same per-order figures the P&L adds up,
// so before rounding their totals are the P&L's own figures. Both only read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calc/reports/report.h"
#include "nlohmann/json.hpp"

namespace kr::calc {

struct SplitRow {
  enum class Kind { Money, Pct, Count };
  std::string label;
  // Every column's figure; none where a ratio has nothing to divide by.
  std::map<std::string, std::optional<double>> values;
  std::optional<double> total;
  Kind kind = Kind::Money;
};

// Money cells and totals are rounded to the cent (an exact half to the even
// cent, on the double's exact value), each total from its unrounded sum over
// every column, shown or not; ratios are not rounded.
struct SplitTable {
  std::vector<std::string> cols;
  std::vector<SplitRow> rows;
  // {"cols": [...], "rows": [{"label", "values" (in column order), "total",
  // "kind": "money" | "pct" | "count"}]}
  nlohmann::ordered_json to_json() const;
};

// By payment method: Sales, Cost of goods, Gross profit, Gross margin,
// Share of sales, Payment fees (estimated) when any, and Cash received (by
// date paid). Methods are spelled as first met, case and surrounding blanks
// aside; the `top` largest by sales keep columns when more than `top` + 1
// need one, the rest going to "Other"; orders with no payment go to "Not
// paid yet". None when nothing in the window has a figure. Four statements
// besides the refunds and the shipping setting, whatever the number of
// payments.
std::optional<SplitTable> pnl_by_method(db::Connection& conn, const Window& w = {}, int top = 5);

// By store: rows 1 to 5 as above and Orders; each order whole in its
// store's column (the store it was brought in from, else the store its sales
// person worked for), else "Made here". None with fewer than two stores or
// nothing in the window.
std::optional<SplitTable> pnl_by_store(db::Connection& conn, const Window& w = {});

}  // namespace kr::calc
