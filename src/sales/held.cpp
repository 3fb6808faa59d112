// What a sales person holds and owes, as the pages read it.
#include "db/db.h"
#include "sales/sales.h"

namespace kr::sales {

namespace {

// The person's customer record, or none when they have none yet.
std::optional<Value> customer_of(const std::optional<Map>& p) {
  // Tested first because p is dereferenced on the next line. A missing person and a person without
  // a customer record come out the same to the callers.
  if (!p) return std::nullopt;
  Value c = p->get("customer_id");
  if (c.text_or_empty().empty()) return std::nullopt;
  return c;
}

}  // namespace

Map OrderToPerson::to_map() const {
  return Map{{"order_id", order_id},       {"order_date", order_date},   {"order_total", order_total},
             {"amount_paid", amount_paid}, {"balance_due", balance_due}, {"sale_id", sale_id}};
}

// Cancelled orders are left out, and one with a NULL status drops out too, since NULL <>
// 'Cancelled' isn't true in SQL. The inner select finds the person's own sale that settles on the
// order, the lowest id when several do; sale_id is NULL when none does.
std::vector<OrderToPerson> orders_to_person(db::Connection& conn, const std::optional<Map>& p) {
  auto customer = customer_of(p);
  if (!customer) return {};
  std::vector<OrderToPerson> out;
  // The row is copied by position, so the select's columns must keep the order of OrderToPerson's
  // fields. The person's id fills the first placeholder and the customer the second.
  for (const auto& r :
       conn.execute("SELECT o.order_id, o.order_date, o.order_total, o.amount_paid, o.balance_due, "
                    "(SELECT s.id FROM own_sales s WHERE s.sales_person_id = ? AND s.settlement_order_id = o.order_id "
                    "ORDER BY s.id LIMIT 1) FROM v_order o WHERE o.customer_id = ? AND o.status <> 'Cancelled' "
                    "ORDER BY o.order_date DESC, o.order_id DESC",
                    {p->get("id"), *customer}))
    out.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
  return out;
}

// The pair is what is still due first, then what was paid, over the same orders that
// orders_to_person lists.
std::pair<double, double> owed_by(db::Connection& conn, const std::optional<Map>& p) {
  auto customer = customer_of(p);
  if (!customer) return {0.0, 0.0};
  // A sum without GROUP BY gives one row even when no order matches, so the row is read without a
  // test; COALESCE turns that empty sum's NULL into 0.
  auto row = conn.execute(
                     "SELECT COALESCE(SUM(balance_due), 0), COALESCE(SUM(amount_paid), 0) FROM v_order "
                     "WHERE customer_id = ? AND status <> 'Cancelled'",
                     {*customer})
                 .fetchone();
  // Adding 0.0 turns a negative zero into plain zero, so a settled balance can't print as -0.
  auto real = [](const Value& v) { return v.is_number() ? v.as_real() + 0.0 : 0.0; };
  return {real((*row)[0]), real((*row)[1])};
}

// Both kinds of lot come back, the business's stock and what the person bought, as owned_by_holder
// isn't tested. SQLite sorts NULL first, so lots without a received date lead; lot_id settles
// equal days.
List held_lots(db::Connection& conn, int64_t person_id, bool with_stock) {
  return conn
      .execute(with_stock ? "SELECT * FROM v_lot WHERE holder = ? AND vials_on_hand > 0 ORDER BY date_received, lot_id"
                          : "SELECT * FROM v_lot WHERE holder = ? ORDER BY date_received, lot_id",
               {Value(person_id)})
      .fetchall_values();
}

}  // namespace kr::sales
