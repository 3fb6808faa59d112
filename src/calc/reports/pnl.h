// The profit and loss on the accrual basis, for all time or a window of
// days, with the cash-basis figures, the receivables and the positions as of
// now beside it: the one definition every screen and file reads, so that all
// show the same numbers. Nothing is stored; nothing here writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "calc/reports/report.h"
#include "nlohmann/json.hpp"

namespace kr::calc {

// An operating-expense line: readers find lines by their exact label. The
// "Less:" lines carry recoveries as negative amounts, so the total is the
// plain sum of the list.
using Lines = std::vector<std::pair<std::string, double>>;

struct Pnl {
  double gross_revenue = 0, product_sales = 0, payment_fees = 0, payment_costs = 0;
  bool fees_twice = false;
  double refunds = 0, refunds_revenue = 0, gross_sales = 0, discounts = 0, goodwill_revenue = 0;
  double store_credit_used = 0, returned_cost = 0, shipping_charged = 0;
  bool shipping_in_profit = false;
  double postage = 0, sales_tax = 0, billed = 0, product_cogs = 0, freight = 0, total_cogs = 0;
  double gross_profit = 0, gross_margin = 0;
  Lines opex;
  double total_opex = 0, net_operating_profit = 0, net_margin = 0;
  double cash_collected = 0, open_ar = 0, owed_ar = 0, overpaid = 0, sales_cash = 0, net_profit_cash = 0;
  double owners_draw = 0, qc_testing_vials = 0, samples_promo = 0;
  double inventory_on_hand = 0;
  int64_t oversold_lots = 0;
  double oversold_value = 0, inventory_purchases = 0, lot_testing_fees = 0, opex_ledger = 0, commission_paid = 0;
  int64_t reship_count = 0;
  double reship_cost = 0;
  bool has_affiliates = false;
  double total_spent = 0;
  bool is_period = false;

  // The 47 figures under their names, in order; `opex` as [label, amount] pairs.
  nlohmann::ordered_json to_json() const;
  // The amount of the line with this label, 0.0 when it is absent.
  double line(std::string_view label) const;
};

// The P&L of the window: sales by order date, refunds by their own day,
// expenses and write-offs by their own date, positions as of now. About
// twenty aggregate statements, the same number whatever the window.
Pnl pnl(db::Connection& conn, const Window& w = {});

}  // namespace kr::calc
