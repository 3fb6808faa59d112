/*
 * Holds the queries behind the shipping screens: lists of sent and claimed orders, lookups for the
 * slips, and one order's shipping fields.
 */
#include "shipping/page.h"

#include "db/db.h"
#include "vocab/vocab.h"

namespace kr::shipping {

std::vector<db::Row> sent_since(db::Connection& conn, const std::string& since) {
  // The parentheses make NOT cover the whole shared condition. Days are compared as text, which
  // works for ISO dates, and the order id breaks ties within a day.
  return db::orders_meeting(conn, std::string("NOT (") + vocab::NOT_SHIPPED + ") AND ship_date >= ?", {Value(since)},
                            "ORDER BY ship_date DESC, order_id DESC");
}

std::vector<db::Row> claim_orders(db::Connection& conn) {
  // The IN test gives 1 for Paid or Denied claims, so ascending order puts those last.
  return db::orders_meeting(
      conn, "COALESCE(claim_number, '') <> '' OR claim_status IS NOT NULL OR claim_amount IS NOT NULL", {},
      "ORDER BY claim_status IN ('Paid', 'Denied'), COALESCE(claim_paid_date, ship_date, order_date) DESC");
}

std::optional<std::string> newest_order_with_lines(db::Connection& conn) {
  // The join drops orders without lines and repeats an order once per line, which LIMIT 1 makes
  // harmless.
  auto row = conn.execute(
                     "SELECT o.order_id FROM orders o JOIN order_lines l ON l.order_id = o.order_id "
                     "ORDER BY o.order_date DESC, o.order_id DESC LIMIT 1")
                 .fetchone();
  if (!row) return std::nullopt;
  return (*row)[0].text_or_empty();
}

std::map<std::string, Value> lot_expiry(db::Connection& conn) {
  std::map<std::string, Value> expiry;
  for (const auto& row : conn.execute("SELECT lot_id, expiration_date FROM lots").fetchall())
    expiry.insert_or_assign(row[0].text_or_empty(), row[1]);
  return expiry;
}

std::optional<Value> ship_fields(db::Connection& conn, std::string_view order_id) {
  auto found =
      conn.execute("SELECT order_id, order_date, status, ship_date FROM orders WHERE order_id = ?", {Value(order_id)})
          .fetchone();
  if (!found) return std::nullopt;
  return found->to_value();
}

void save_ship_fields(db::Connection& conn, const std::string& order_id, const Map& data) {
  db::update(conn, "orders", data, "order_id", Value(order_id));
}

}  // namespace kr::shipping
