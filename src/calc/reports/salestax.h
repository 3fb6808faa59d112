// Sales by state against each state's threshold, and the sales-tax report
// for a period. Both read every non-cancelled order in one query and group
// in memory; nothing is written.
//
// Sales for sales tax are an order's bill before tax; refunds are split
// between their before-tax part and their tax in the proportion of the
// whole order; refunds that return an overpayment are left out.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "calc/money/tax.h"

namespace kr::calc {

// One row per non-cancelled order: order_id, order_date, customer_id, name,
// ship_to_state, country, sales (before tax, less the refunded share).
const SqlFragment& STATE_SALES_SQL();

struct SalesWindow {
  std::string key, label, first, last;
};
struct Tally {
  double sales = 0.0;
  int64_t orders = 0;
};
struct StateSales {
  StateRecord rec;
  std::array<Tally, 3> w;  // l12, ytd, ly
  std::optional<double> progress;
  std::optional<std::string> best_window;
  std::string status;  // none, registered, unset, reached, close, under
  bool has_sales = false;
};
struct MissingState {
  Value customer_id, name, state;
  int64_t orders = 0;
  double sales = 0.0;
};
struct SalesByState {
  std::vector<StateSales> rows;
  std::array<SalesWindow, 3> windows;
  std::string on;
  std::vector<MissingState> missing;
  int64_t outside_orders = 0;
  double outside_sales = 0.0;
  int64_t undated_orders = 0;
  double undated_sales = 0.0;
  Value to_value() const;
};

// Sales into every state in the last 12 months, this year and last year,
// against its threshold. `on`: the reference day (none or "": today).
// Throws std::invalid_argument when `on` isn't an ISO day.
SalesByState sales_by_state(db::Connection& conn, const std::optional<std::string>& on = std::nullopt);
// The rows whose threshold is reached where the business isn't registered.
std::vector<StateSales> states_reached(db::Connection& conn);

struct TaxFigures {
  std::optional<std::string> code;
  std::string name;
  bool registered = false;
  bool no_tax_state = false;
  int64_t orders = 0;
  double sales = 0.0, refunded = 0.0, net = 0.0, taxable = 0.0, charges = 0.0, exempt = 0.0, untaxed = 0.0, tax = 0.0;
  Map to_map() const;
};
struct SalesTaxReport {
  std::vector<TaxFigures> rows;
  TaxFigures total, outside, missing;
  int64_t undated = 0;
  Value to_value() const;
};
// The figures of a state's sales-tax return for the period start..end
// (inclusive ISO days; none or "" leaves a side open).
SalesTaxReport sales_tax_report(db::Connection& conn, const std::optional<std::string>& start,
                                const std::optional<std::string>& end);

}  // namespace kr::calc
