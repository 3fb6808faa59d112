/*
 * Values each lot's sold, written-off and taken vials at its cost per vial and adds them up over
 * the lots, for balance_sheet to compare with what the P&L counts.
 */
#include "balance/history.h"

#include <algorithm>
#include <map>

#include "calc/stock/stock_day.h"
#include "core/text.h"

namespace kr::balance {

StockHistory stock_history(db::Connection& conn, const std::string& day) {
  const calc::LotTermsMap terms = calc::_lot_terms(conn, day, true);
  std::map<std::string, double> cost;
  for (const auto& r : conn.execute("SELECT lot_id, loaded_vial_cost FROM v_lot_cost"))
    cost[text::lower(calc::text_or(r[0]))] = calc::num_or(r[1]);

  StockHistory h;
  for (const auto& [lot, t] : terms) {
    const auto it = cost.find(lot);
    const double c = it == cost.end() ? 0.0 : it->second;
    // Sales from a lot that hasn't arrived are left out; balance_sheet reports their cost as a
    // reason.
    if (t.arrived) h.sold += (t.sold - t.returned) * c;
    for (const auto& [category, vials] : t.written) {
      const bool taken =
          std::find(TAKEN_CATEGORIES.begin(), TAKEN_CATEGORIES.end(), category) != TAKEN_CATEGORIES.end();
      (taken ? h.taken : h.out) += vials * c;
    }
    // Vials left in a dead lot are lost stock.
    if (t.dead && t.arrived) h.out += calc::_lot_vials(t) * c;
  }
  return h;
}

}  // namespace kr::balance
