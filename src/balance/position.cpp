/*
 * Works out from one row per order what customers owe, what is owed back to them and which
 * commission is earned. The SQL sums each order's payments and refunds up to the day, and the loop
 * compares the money held with the amount due.
 */
#include "balance/position.h"

#include <algorithm>
#include <map>

#include "balance/entries.h"
#include "calc/reports/refunds.h"
#include "core/text.h"

namespace kr::balance {

Statement _orders_position_sql(const std::string& day) {
  const calc::SqlFragment refund_day = "COALESCE(NULLIF(r.date, ''), o2.order_date)";
  const Upto dated = _upto("o.order_date", day), paid = _upto("p.date", day), kept = _upto(refund_day, day);
  const calc::SqlFragment refunds =
      "FROM refunds r JOIN orders o2 ON o2.order_id = r.order_id "
      "WHERE r.order_id = o.order_id AND ";
  const calc::SqlFragment sql =
      "SELECT o.order_id, " + dated.sql +
      ", o.order_total, o.status = 'Cancelled', "
      "(SELECT SUM(COALESCE(p.amount, 0)) FROM payments p WHERE p.order_id = o.order_id AND " +
      paid.sql +
      "), "
      "(SELECT SUM(COALESCE(r.amount, 0)) " +
      refunds + "COALESCE(r.excess, 0) = 0 AND " + kept.sql +
      "), "
      "(SELECT SUM(CASE WHEN r.kind <> 'owed' THEN COALESCE(r.amount, 0) ELSE 0 END) " +
      refunds + kept.sql +
      "), "
      "CASE WHEN o.affiliate_id IS NOT NULL AND o.status <> 'Cancelled' "
      "AND (o.status <> 'Refunded' OR ABS(o.commission) > 0.005) THEN COALESCE(o.commission_gross, 0) ELSE 0 END "
      "FROM v_order o";
  // One day for each condition, in the order they appear: order date, payments, and refunds twice.
  return {sql.text(), {Value(day), Value(day), Value(day), Value(day)}};
}

OrdersPosition orders_position(db::Connection& conn, const std::string& day) {
  std::map<std::string, double> taken_back;
  for (const auto& [order, parts] : calc::_refunds_by_order(conn, calc::Window{"", day}))
    taken_back[order] = parts.commission;

  OrdersPosition pos;
  const Statement st = _orders_position_sql(day);
  for (const auto& r : conn.execute(st.sql, st.args)) {
    // Column 4 is money paid in and column 6 refunds actually paid out, leaving aside those still
    // owed. Column 5, used below, is the refunds that lower the amount due.
    const double held = calc::num_or(r[4]) - calc::num_or(r[6]);
    if (!calc::truthy(r[1])) {
      // Money taken ahead of the order's date is owed back until then.
      if (held > kHalfCent) pos.owed_back += held;
      continue;
    }
    double commission = calc::num_or(r[7]);
    if (commission != 0) {
      // The map is looked up by lower-case order id, so the id is lowered first.
      auto it = taken_back.find(text::ascii_lower(calc::text_or(r[0])));
      if (it != taken_back.end()) commission -= it->second;
    }
    const bool cancelled = calc::truthy(r[3]);
    // A cancelled order is owed nothing, so all it still holds goes back.
    const double due = cancelled ? 0.0 : calc::num_or(r[2]) - calc::num_or(r[5]);
    if (!cancelled && due - held > kHalfCent) pos.owed += due - held;
    // A total of 100 with 120 held gives 20 owed back. A due amount below zero counts as 0, so
    // refunds larger than the total can't add to what is owed back.
    const double over = held - std::max(0.0, due);
    if (over > kHalfCent) pos.owed_back += over;
    // Commission is earned once money is held and no more than half a cent is still due.
    if (commission != 0 && held > kHalfCent && due - held <= kHalfCent) pos.commission += commission;
  }
  return pos;
}

}  // namespace kr::balance
