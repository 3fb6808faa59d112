// The dashboard's all-time figures: stock by lot status, lots expiring or
// oversold, what needs reordering, sales, cash and open balances, the best
// products and customers, what happened lately and the shipped orders that
// lack a packing photo. Every function reads the records as they are now on
// the caller's connection; nothing is stored, cached or written here.
#pragma once

#include <cstdint>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

// The 26 figures, in this order: total_active_lots, available_lots,
// quarantine_queue, vials_all, vials_sellable, value_total, value_sellable,
// oversold_lots, expiring_30, expiring_90, expired_not_disposed,
// lots_at_reorder, skus_at_reorder, by_status, reorder_points_configured,
// product_count, total_orders, orders_pending, vials_sold, gross_revenue,
// gross_profit_sales, aov_delivered, customers_ex_internal,
// repeat_customers, cash_collected, open_ar. Counts and sums are 0 when
// nothing qualifies; aov_delivered is a real number. by_status maps each
// lot status some lot has to {status, n, vials, value}. v_lot is worked out
// three times and v_order once, whatever the number of figures.
Map dashboard(db::Connection& conn);

// A best-of list: the first n ranked rows, and the count and revenue sum of
// the ranked rows after them ((0, 0) when none are left over).
struct BestOf {
  std::vector<db::Row> top;
  int64_t rest_count = 0;
  double rest_revenue = 0;
};

// Products by all-time sales of non-cancelled orders (lines without a SKU
// left out, SKUs whose lines net to 0 or less not ranked), ties by SKU:
// sku, name, revenue, vials.
BestOf top_products(db::Connection& conn, int n = 8);

// Customers by lifetime revenue: what was paid on each order that is not
// cancelled, capped at its total less refunds, at the order's revenue share
// of that net total; Refunded orders add nothing. Customers above 0.005
// only, ties by customer id: customer_id, name, revenue, orders.
BestOf top_customers(db::Connection& conn, int n = 8);

// The latest events taken from the records, dated today or before, newest
// first and on one day a COA added, a lot received, a payment, a shipment,
// then a new order: kind, day, ref, who, amount, n (the kind's rank 1..5).
// At most `limit` rows.
std::vector<db::Row> recent_activity(db::Connection& conn, int limit = 12);

// Orders shipped in the last `days` days (or dated later), neither
// cancelled nor refunded, without a packing photo: order_id, ship_date,
// customer_name, latest ship date first, then order id descending.
std::vector<db::Row> orders_missing_photos(db::Connection& conn, int days = 60);

}  // namespace kr::calc
