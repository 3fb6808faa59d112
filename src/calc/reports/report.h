// What every money report shares: the window of days a figure is asked for
// and the owner's choice of whether shipping counts in profit, read the one
// way so that the P&L, the refund split and the cash figures agree on what
// revenue is.
#pragma once

#include <string>

#include "calc/base/base.h"

namespace kr::calc {

// A window of days, both ends inclusive, compared as ISO text. An empty
// text means no bound on that side; two empty texts are all time.
struct Window {
  std::string start, end;
  bool all_time() const { return start.empty() && end.empty(); }
  // The condition on a date column, through _range.
  Range on(const SqlFragment& col) const { return _range(col, start, end); }
  // Whether a day (the first ten characters of `day`) falls in the window:
  // every day in all time; otherwise a blank day never does.
  bool holds(std::string_view day) const;
};

// True only when meta `profit_shipping` is exactly "include": shipping
// charged is then revenue and label postage its cost of goods. One read.
bool shipping_in_profit(db::Connection& conn);

}  // namespace kr::calc
