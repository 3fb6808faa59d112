// kr::lots, lot costs: the lots still without a cost, the cost lists the
// owner uploads to suggest one (a workbook or CSV file of SKUs and prices
// per vial, kept in meta lot_cost_list), and writing typed or spread costs.
//
// A cost written here is always per vial (cost_unit "vial"). Nothing here
// commits: the caller commits, then rebuilds the movements the costs feed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calc/stock/costs.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The lots of "Vial" products that aren't Disposed, Recalled or split off
// for a sales person (lot_id, sku, status, vials_received, vial_cost,
// shipping_and_fees, product_name), by product name without regard to case,
// then lot id; only those with no cost (empty or 0) unless `show_all`.
List cost_rows(db::Connection& conn, bool show_all);

// The stored cost lists, always {lists, prices}: a missing or unreadable
// value is none of either; the older single-list record (no `lists`, its
// prices of 3 or 4 items) reads as one list named as stored, else "Cost
// list". Reads only.
Map _cost_lists(db::Connection& conn);

// A cost list file's sheets of rows: a name ending in .xlsx or .xlsm (any
// case) is a workbook, checked first (8 MB unpacked, 200,000 cells), its
// first 20 worksheets in workbook order; anything else is comma-separated
// UTF-8 text (a byte-order mark skipped, bad bytes replaced), one sheet. At
// most 100 cells a row and 20,001 rows a sheet. Throws (xlsx::Error,
// sheet::CsvError or LotError) when the file can't be read.
std::vector<calc::Sheet> _cost_list_rows(const std::string& filename, const std::string& bytes);

// The Lot costs page's figures for the listed `rows`: suggest (lot id ->
// the price entry of its SKU, or none), cost_list (the record when a list
// is held, else none), missing, total_lots, sales (lot id -> live order
// lines on it), zero_lines, n_suggested and retail (SKU -> retail price).
Map cost_page_facts(db::Connection& conn, const List& rows);

// Adds the prices read from one file as the list `name` (cut to 80
// characters) of today, replacing a held list of that name, which moves
// last; for a SKU in both, the newer purchase wins. Returns whether a list
// was held before.
bool add_cost_list(db::Connection& conn, const std::string& name, const Value& prices);

// Forgets every list and price.
void forget_cost_lists(db::Connection& conn);

// What a save of typed costs would do: `problems` (lots whose typed cost or
// shipping isn't a number of 0 or more, in list order) and `changes` (lot id
// -> vial_cost to 6 places with cost_unit "vial", and/or shipping_and_fees
// to the cent, only where they differ from what is stored). `typed` gives
// a form field's trimmed text ("" when absent).
struct LotCostPlan {
  std::vector<std::string> problems;
  std::vector<std::pair<std::string, Map>> changes;
};
LotCostPlan plan_lot_costs(const List& rows, const std::function<std::string(const std::string&)>& typed);

// Writes the planned changes (db::BadValue or the database's refusal ends
// it part-way: the caller rolls back).
void write_lot_costs(db::Connection& conn, const std::vector<std::pair<std::string, Map>>& changes);

// The lots a bill may be spread over: each id once in the order given,
// blanks and unknown or split lots dropped, with lot_id and vials_received.
List spread_lots(db::Connection& conn, const std::vector<std::string>& ids);

// Gives every lot the same cost per vial, `each`.
void write_spread(db::Connection& conn, const List& lots, double each);

}  // namespace kr::lots
