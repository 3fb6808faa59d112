// Whole-business sums kept by difference over the kept figures.
//
// The dashboard, the P&L of a period, the sales trend and the best-of lists
// sum every order or line of the business. Summing the kept rows afresh
// after each write still reads the whole business, so these sums are kept
// too: triggers on the kept tables take each row's old share off its group
// and add its new one, in the same transaction as the kept rows change.
// What is kept, grouped so that every reader's condition is a condition on
// the group:
//
//   kept_order_days    v_order's money and counts by order day, status,
//                      whether the order is a reship and whether it was sent
//   kept_sku_sales     the lines of orders not cancelled, by product
//                      (v_order_line: line subtotals, vials)
//   kept_customer_revenue  per customer, the orders not cancelled and what
//                      they brought in (the best customers' measure over
//                      v_order)
//   kept_sku_stock     v_lot's stock figures by product (its lots, the
//                      active ones, free vials, vials on hand, stock value),
//                      so that a product's row is worked out without
//                      reading every lot it ever had
//   kept_order_state   each order's sales before tax less its refunded
//                      share, with the state it counts for and its
//                      customer's country (v_order with the customer's
//                      state: the states' thresholds)
//
// plus the indexes the exceptions read their few records by. The views stay
// the definition: check_kept_sums sums the views the same way and compares.
#pragma once

#include <string>
#include <vector>

#include "db/connection.h"
#include "db/kept.h"

namespace kr::db {

// The kept lines any of the exceptions' line lists can take, read from a
// line's own kept figures (an index holds them, so readers must write the
// condition exactly so): a line of a product, without a lot, without a SKU
// or on a lot of another product (or none); or a line without a price on
// an order that is not a reship and not cancelled. Lines on oversold lots
// are found by their lot.
inline constexpr const char* KEPT_EXCEPTION_LINES =
    "(is_service = 0 AND (COALESCE(lot_id, '') = '' OR COALESCE(sku, '') = '' OR lot_sku IS NOT sku)) "
    "OR (NOT (typeof(unit_price) IN ('integer', 'real') AND unit_price <> 0) "
    "AND COALESCE(order_reship_of, '') = '' AND order_status IS NOT 'Cancelled')";

// Makes the sums tables, their triggers and the exceptions' indexes afresh
// and fills the sums from the kept tables, in the caller's transaction. The
// kept tables must be filled.
void build_kept_sums(Connection& conn);
// Builds the sums in a transaction of their own when the file lacks them or
// their triggers (a program that dropped them); else does nothing. Commits.
void keep_sums(Connection& conn);
// Whether a trigger stored in the file is one of the sums' triggers, exactly
// as this version writes it.
bool is_kept_sums_trigger(const std::string& name, const std::string& sql);
// Whether the file has every sums table and trigger, as this version writes
// them (install_kept asks before a connection keeps the figures).
bool kept_sums_there(Connection& conn);
// Whether readers may take the sums: the kept figures are current (a
// connection keeps them only with the sums). Runs no statement.
bool kept_sums_current(Connection& conn);
// Compares every kept sum with the same sum over the views (table, group
// key, column). With `mend`, fills the sums again from the kept rows and
// commits.
std::vector<FigureDifference> check_kept_sums(Connection& conn, bool mend = false);

}  // namespace kr::db
