/*
 * Gathers the all-time figures and lists for the dashboard from the database. dashboard() reads
 * most lot and order figures in one aggregate pass each, adds a few small counts and
 * cash_received, and then files the columns under their names by position. The order pass and the
 * two rankings have a second form over kept sums, used when kept_sums_current says those can be
 * relied on, and both forms give rows of the same shape. The two remaining lists are single
 * queries bounded by a date.
 */
#include "calc/reports/dashboard.h"

#include <algorithm>
#include <string>

#include "calc/reports/cash.h"
#include "calc/stock/reorder.h"
#include "core/clock.h"
#include "db/kept.h"
#include "db/kept_sums.h"

namespace kr::calc {

namespace {

// A lot still for sale: the three expiry figures share this one condition.
const SqlFragment FOR_SALE = "status NOT IN ('Disposed','Recalled','Sold Out') AND not_for_sale = 0";
// A lot in a live state, for vials_all.
const SqlFragment LIVE = "status NOT IN ('Disposed','Expired','Recalled')";
// Narrower than FOR_SALE, which lets through other states such as Reserved, so a lot can count as
// expiring while its vials are not in the sellable sum.
const SqlFragment SELLABLE = "status = 'Available' AND not_for_sale = 0";
// In SQL a NULL status makes this test NULL, which CASE treats as not met, so such an order falls
// outside the sums built on it.
const SqlFragment NOT_CANCELLED = "status <> 'Cancelled'";

// "COALESCE(SUM(CASE WHEN cond THEN 1 ELSE 0 END), 0)" and the same summing `col`.
SqlFragment count_if(const SqlFragment& cond) {
  // The outer COALESCE is for an empty table, where SUM gives NULL rather than 0.
  return SqlFragment::format("COALESCE(SUM(CASE WHEN %s THEN 1 ELSE 0 END), 0)", {cond});
}
// The column is the first parameter but the second placeholder, hence the swapped list below. Rows
// that fail the condition give NULL, which SUM skips.
SqlFragment sum_if(const SqlFragment& col, const SqlFragment& cond) {
  return SqlFragment::format("COALESCE(SUM(CASE WHEN %s THEN %s END), 0)", {cond, col});
}

// One scan gives eleven columns, which dashboard() reads by index 0 to 10, so a column added or
// moved here must be matched there. The expiry ranges overlap on purpose of their bounds: a lot
// with 20 days left is in both the 30 and the 90 count, one with 0 days is still expiring, and one
// with -1 is only in the expired count.
const SqlFragment& LOT_PASS() {
  static const SqlFragment sql = SqlFragment::format(
      "SELECT %s, %s, %s, COALESCE(SUM(CASE WHEN %s THEN vials_on_hand END), 0), %s, "
      "COALESCE(SUM(inventory_value), 0), %s, %s, %s, %s, %s FROM v_lot",
      {count_if("status IN ('Available','Reserved','Quarantine')"), count_if("status = 'Available'"),
       count_if("status = 'Quarantine' AND not_for_sale = 0"), LIVE, sum_if("vials_on_hand", SELLABLE),
       sum_if("inventory_value", SELLABLE),
       count_if(FOR_SALE + " AND days_to_expiry IS NOT NULL AND days_to_expiry BETWEEN 0 AND 30"),
       count_if(FOR_SALE + " AND days_to_expiry IS NOT NULL AND days_to_expiry BETWEEN 0 AND 90"),
       count_if(FOR_SALE + " AND days_to_expiry IS NOT NULL AND days_to_expiry < 0"),
       count_if("reorder_status = 'REORDER'")});
  return sql;
}

// Eight columns read by index, and KEPT_ORDER_PASS must keep the same order. The payment cost is
// added back to the gross profit, with COALESCE because a NULL cost would make the whole sum NULL
// and drop that order's profit.
const SqlFragment& ORDER_PASS() {
  static const SqlFragment sql = SqlFragment::format(
      "SELECT %s, %s, %s, %s, %s, %s, %s, %s FROM v_order",
      {count_if(NOT_CANCELLED), count_if("status = 'Pending' AND COALESCE(ship_date, '') = ''"),
       sum_if("vial_count", NOT_CANCELLED), sum_if("revenue", NOT_CANCELLED),
       sum_if("gross_profit + COALESCE(payment_cost, 0)", NOT_CANCELLED), sum_if("balance_due", NOT_CANCELLED),
       sum_if("order_total", "status = 'Delivered'"), count_if("status = 'Delivered'")});
  return sql;
}

// The same figures from the order sums kept by day, status and whether
// the order was sent: column for column what ORDER_PASS gives.
const SqlFragment& KEPT_ORDER_PASS() {
  // A row here stands for a group of orders, so the counts add up n instead of 1: two Delivered
  // rows with n of 3 and 5 make 8 orders, not 2. The shipped flag takes the place of the test for
  // a blank ship date.
  static const SqlFragment sql = SqlFragment::format(
      "SELECT COALESCE(SUM(CASE WHEN %s THEN n ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'Pending' AND shipped = 0 THEN n ELSE 0 END), 0), %s, %s, %s, %s, %s, "
      "COALESCE(SUM(CASE WHEN status = 'Delivered' THEN n ELSE 0 END), 0) FROM kept_order_days",
      {NOT_CANCELLED, sum_if("vials", NOT_CANCELLED), sum_if("revenue", NOT_CANCELLED),
       sum_if("gross_profit + payment_cost", NOT_CANCELLED), sum_if("balance_due", NOT_CANCELLED),
       sum_if("order_total", "status = 'Delivered'")});
  return sql;
}

// The statement must return its rows already ranked and have a column named revenue. All rows are
// read: with n = 8 and 11 rows, 8 go to the top list and the other 3 are only counted and summed.
BestOf best_of(db::Connection& conn, const std::string& sql, int n) {
  BestOf out;
  int i = 0;
  for (const auto& r : conn.execute(sql)) {
    if (i++ < n) {
      out.top.push_back(r);
    } else {
      ++out.rest_count;
      out.rest_revenue += num_or(r["revenue"]);
    }
  }
  return out;
}

}  // namespace

Map dashboard(db::Connection& conn) {
  // Each row is stored whole under its own status, so an entry repeats the status beside its
  // count, vials and value.
  Map by_status;
  for (const auto& r : conn.execute("SELECT status, COUNT(*) n, COALESCE(SUM(vials_on_hand),0) vials, "
                                    "COALESCE(SUM(inventory_value),0) value FROM v_lot GROUP BY status"))
    by_status.set(text_or(r["status"]), r.to_value());

  const auto lots = conn.execute(LOT_PASS().str()).fetchone();
  // Either statement can be used because the columns agree in number and order, so the indexes
  // below hold for both.
  const auto orders = conn.execute((db::kept_sums_current(conn) ? KEPT_ORDER_PASS() : ORDER_PASS()).str()).fetchone();
  const auto at = [](const std::optional<db::Row>& row, size_t i) { return row ? (*row)[i] : Value(0); };

  // The small margin keeps rounding residue out of the count: a lot at -0.00005 is not oversold,
  // one at -1 is.
  Value oversold = _one(conn, "SELECT COUNT(*) FROM v_lot WHERE vials_on_hand < -0.0001");
  if (!oversold.truthy()) oversold = Value(0);
  const Value skus_at_reorder = _one(conn, "SELECT COUNT(*) FROM v_sku s WHERE " + LOW_STOCK.text());
  const Value product_count = _one(conn, "SELECT COUNT(*) FROM products");
  // A customer with no type is counted, since COALESCE turns the NULL into text that differs from
  // 'Internal'.
  const Value customers = _one(conn, "SELECT COUNT(*) FROM customers WHERE COALESCE(customer_type, '') <> 'Internal'");
  // v_customer's total_orders (orders not cancelled): kept per customer, or
  // else read from the orders' own index, without working out every
  // customer's other figures.
  const std::string kept_customers = db::kept_source(conn, "v_customer");
  // IS NOT also keeps orders whose status is NULL, which a plain <> would leave out.
  const Value repeat = kept_customers.empty()
                           ? _one(conn,
                                  "SELECT COUNT(*) FROM customers c WHERE (SELECT COUNT(*) FROM orders o "
                                  "WHERE o.customer_id = c.customer_id AND o.status IS NOT 'Cancelled') >= 2")
                           : _one(conn, "SELECT COUNT(*) FROM " + kept_customers + " WHERE total_orders >= 2");
  const int64_t points = reorder_points_configured(conn);
  const double cash = cash_received(conn);

  const double delivered_total = num_or(at(orders, 6));
  const double delivered_n = num_or(at(orders, 7));
  Map m;
  // The numbers passed to at() are column places in the passes above, while the keys go in the
  // order the header lists, so the order indexes do not simply run upward.
  m.set("total_active_lots", at(lots, 0));
  m.set("available_lots", at(lots, 1));
  m.set("quarantine_queue", at(lots, 2));
  m.set("vials_all", at(lots, 3));
  m.set("vials_sellable", at(lots, 4));
  m.set("value_total", at(lots, 5));
  m.set("value_sellable", at(lots, 6));
  m.set("oversold_lots", oversold);
  m.set("expiring_30", at(lots, 7));
  m.set("expiring_90", at(lots, 8));
  m.set("expired_not_disposed", at(lots, 9));
  m.set("lots_at_reorder", at(lots, 10));
  m.set("skus_at_reorder", skus_at_reorder);
  m.set("by_status", Value(std::move(by_status)));
  m.set("reorder_points_configured", Value(points));
  m.set("product_count", product_count);
  m.set("total_orders", at(orders, 0));
  m.set("orders_pending", at(orders, 1));
  m.set("vials_sold", at(orders, 2));
  m.set("gross_revenue", at(orders, 3));
  m.set("gross_profit_sales", at(orders, 4));
  // The floor of 1 avoids dividing by zero: with nothing delivered this is 0 / 1 = 0, and three
  // orders totalling 450 give 150.
  m.set("aov_delivered", Value(delivered_total / std::max(1.0, delivered_n)));
  m.set("customers_ex_internal", customers);
  m.set("repeat_customers", repeat);
  m.set("cash_collected", Value(cash));
  m.set("open_ar", at(orders, 5));
  return m;
}

// Both forms rank by revenue and then SKU, so equal sellers keep a fixed order. The left join in
// the kept form leaves in a SKU that has no product row, with a NULL name.
BestOf top_products(db::Connection& conn, int n) {
  // The products' sums kept as their lines change: the same ranking.
  if (db::kept_sums_current(conn))
    return best_of(conn,
                   "SELECT s.sku, p.product_name name, s.revenue, s.vials FROM kept_sku_sales s "
                   "LEFT JOIN products p ON p.sku = s.sku WHERE s.revenue > 0 ORDER BY s.revenue DESC, s.sku",
                   n);
  // Lines are grouped by SKU alone and MAX picks one name, so a SKU whose lines carry different
  // names still makes a single row.
  return best_of(conn,
                 "SELECT sku, MAX(product_name) name, SUM(line_subtotal) revenue, SUM(quantity) vials "
                 "FROM v_order_line WHERE order_status <> 'Cancelled' AND sku IS NOT NULL GROUP BY sku "
                 "HAVING SUM(line_subtotal) > 0 ORDER BY revenue DESC, sku",
                 n);
}

BestOf top_customers(db::Connection& conn, int n) {
  if (db::kept_sums_current(conn)) {
    // The customers' sums kept as their orders change: the first n in rank
    // order, and what the rest add up to.
    BestOf out;
    // LIMIT reads only the first n rows, so the remainder has to be worked out from the totals in
    // the next query.
    out.top = conn.execute(
                      "SELECT s.customer_id, c.name, s.revenue, s.orders FROM kept_customer_revenue s "
                      "LEFT JOIN customers c ON c.customer_id = s.customer_id WHERE s.revenue > 0.005 "
                      "ORDER BY s.revenue DESC, s.customer_id LIMIT ?",
                      {Value(n)})
                  .fetchall();
    // The cut of 0.005 must equal the one above, or the remainder would count customers who are
    // not ranked. TOTAL gives 0.0 where SUM would give NULL.
    if (auto all = conn.execute("SELECT COUNT(*), TOTAL(revenue) FROM kept_customer_revenue WHERE revenue > 0.005")
                       .fetchone()) {
      double top = 0;
      for (const auto& r : out.top) top += num_or(r["revenue"]);
      out.rest_count = (*all)[0].as_int() - static_cast<int64_t>(out.top.size());
      // With 11 customers adding up to 5000 and a top 8 of 4200, the rest is 3 customers and 800.
      // When nobody is left the sum is set to 0, so the subtraction cannot leave a rounding
      // residue.
      out.rest_revenue = out.rest_count > 0 ? num_or((*all)[1]) - top : 0.0;
    }
    return out;
  }
  // For a total of 100, 20 refunded, 40 paid and revenue of 72, the net is 80, the revenue share
  // 72 / 80 = 0.9 and the order adds 36. The floor of 0.01 prevents division by zero when all was
  // refunded. A Refunded order is added by the first sum and taken off by the second, yet still
  // counts in `orders`.
  return best_of(conn,
                 "WITH s AS (SELECT customer_id, customer_name, status, order_total, "
                 "MIN(amount_paid, MAX(0.0, order_total - refunded)) * "
                 "MIN(1.0, MAX(0.0, revenue) / MAX(0.01, order_total - refunded)) AS share "
                 "FROM v_order WHERE customer_id IS NOT NULL AND customer_id <> '') "
                 "SELECT customer_id, MAX(customer_name) name, "
                 "COALESCE(SUM(CASE WHEN status <> 'Cancelled' AND order_total > 0 THEN share END), 0) - "
                 "COALESCE(SUM(CASE WHEN status = 'Refunded' AND order_total > 0 THEN share END), 0) AS revenue, "
                 "COALESCE(SUM(CASE WHEN status <> 'Cancelled' THEN 1 ELSE 0 END), 0) AS orders "
                 "FROM s GROUP BY customer_id HAVING revenue > 0.005 ORDER BY revenue DESC, customer_id",
                 n);
}

// Each source is cut to the same six columns, named by the first SELECT, so a new kind must follow
// that layout and take its own n. One order can appear twice, once placed and once shipped.
// Payments use a left join so that one without a matching order still shows, with no name. The COA
// upload time is cut to its first ten characters to compare with plain days.
std::vector<db::Row> recent_activity(db::Connection& conn, int limit) {
  // v_order is worked out once for both of its kinds and the payments' names.
  return conn
      .execute(
          "WITH o AS MATERIALIZED (SELECT order_id, order_date, ship_date, customer_name, order_total FROM v_order) "
          "SELECT kind, day, ref, who, amount, n FROM ("
          "SELECT 'order' AS kind, order_date AS day, order_id AS ref, customer_name AS who, order_total AS amount, "
          "1 AS n FROM o WHERE COALESCE(order_date, '') <> '' "
          "UNION ALL SELECT 'shipped', ship_date, order_id, customer_name, NULL, 2 FROM o "
          "WHERE COALESCE(ship_date, '') <> '' "
          "UNION ALL SELECT 'payment', p.date, p.order_id, o.customer_name, p.amount, 3 FROM payments p "
          "LEFT JOIN o ON o.order_id = p.order_id WHERE COALESCE(p.date, '') <> '' "
          "UNION ALL SELECT 'lot', date_received, lot_id, product_name, vials_received, 4 FROM v_lot "
          "WHERE COALESCE(date_received, '') <> '' "
          "UNION ALL SELECT 'coa', substr(uploaded_at, 1, 10), lot_id, filename, NULL, 5 FROM coa_files"
          ") WHERE day <= ? ORDER BY day DESC, n DESC LIMIT ?",
          {Value(clock::today()), Value(limit)})
      .fetchall();
}

std::vector<db::Row> orders_missing_photos(db::Connection& conn, int days) {
  // The limit is inclusive: with 7 days on the 20th, orders shipped on the 13th are still listed.
  // An order without a ship date becomes an empty string, which sorts before the limit and drops
  // out.
  const std::string since = clock::iso(clock::add_days(clock::today_day(), -days));
  return conn
      .execute(
          "SELECT order_id, ship_date, customer_name FROM v_order o WHERE COALESCE(ship_date, '') >= ? "
          "AND status NOT IN ('Cancelled', 'Refunded') AND NOT EXISTS "
          "(SELECT 1 FROM order_photos p WHERE p.order_id = o.order_id) ORDER BY ship_date DESC, order_id DESC",
          {Value(since)})
      .fetchall();
}

}  // namespace kr::calc
