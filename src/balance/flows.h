// The calculated cash: money in from customers less what the business
// spent, by the day it moved, line by line. Nothing here writes.
#pragma once

#include <optional>
#include <string>

#include "calc/reports/pnl.h"

namespace kr::balance {

// The money that moved from the day after `start` to the end of `day`, or
// from the first record (undated records included) when there is no start.
// Up to ten (label, signed amount) lines, money in positive; the lines
// "Received from customers, less money refunded", "Stock bought (lot cost,
// lab fees, shipping)" and "Expenses" always, the others when not 0. One
// statement per figure. Raises BalanceError when `start` is not a real day
// or is the last day there is.
calc::Lines _cash_flows(db::Connection& conn, const std::optional<std::string>& start, const std::string& day);

}  // namespace kr::balance
