// What the business has, owes and is worth at the end of a day, from the same
// records as the P&L plus the owner's money entries. Assets, liabilities and
// equity are each worked out from their own records, so the difference shows
// what the records don't explain; the known causes are listed as reasons.
// Nothing here writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "balance/entries.h"
#include "calc/reports/pnl.h"

namespace kr::balance {

struct BalanceSheet {
  std::string day;
  calc::Lines assets, liabilities, equity;
  double total_assets = 0, total_liabilities = 0, total_equity = 0;
  double difference = 0;  // 0 unless above half a cent either way
  calc::Lines reasons;
  double unexplained = 0;  // 0 unless above half a cent either way
  calc::Lines cash_lines;
  double cash = 0;
  std::optional<MoneyEntry> opening, bank;
  std::optional<double> bank_gap;  // bank's amount less the calculated cash
  std::vector<std::string> warnings;

  // The 16 keys in order; lines as [label, amount] pairs, absent as null.
  nlohmann::ordered_json to_json() const;
};

// The balance sheet at the end of `day` (YYYY-MM-DD). One P&L, and two more
// (over every record, and over the dated ones) only when some record lacks
// the date the reports need; the cash flows once, or twice with an opening
// entry; every other figure one single-row sum.
BalanceSheet balance_sheet(db::Connection& conn, const std::string& day);

}  // namespace kr::balance
