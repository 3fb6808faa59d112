/*
 * Answers questions of the order pages from the database: whether an order holds a sales person's
 * stock, which stores there are to tell apart, and whether a promo code is a person's own. Both
 * held-order functions use the same two lookups in the same order, settlement sale before stock
 * move, so the name and the explanation agree. The list of stores takes its names from store_name,
 * which always has a fallback. Everything here only reads. Failed reads behind the store names and
 * choices are absorbed, while those on sales and stock moves reach the caller.
 */
#include "stores/stores.h"

#include <map>
#include <memory>
#include <set>

#include "core/num.h"
#include "core/text.h"
#include "stores/woo.h"

namespace kr::stores {

List address_waiting(db::Connection&, const Value&) { return {}; }

namespace {

// The own sale whose settlement the order is: (sale id, person's name).
std::optional<db::Row> settled_sale(db::Connection& conn, std::string_view order_id) {
  // The inner join means a sale counts only while its sales person still has a row; with several
  // sales, the lowest id wins.
  return conn
      .execute(
          "SELECT s.id, p.name FROM own_sales s JOIN sales_people p ON p.id = s.sales_person_id "
          "WHERE s.settlement_order_id = ? ORDER BY s.id LIMIT 1",
          {Value(order_id)})
      .fetchone();
}

// The first stock move made through the order: (person's name, their lot).
std::optional<db::Row> moved_stock(db::Connection& conn, std::string_view order_id) {
  return conn
      .execute(
          "SELECT p.name, m.to_lot FROM stock_moves m JOIN sales_people p "
          "ON p.id = m.sales_person_id WHERE m.order_id = ? ORDER BY m.id LIMIT 1",
          {Value(order_id)})
      .fetchone();
}

}  // namespace

std::optional<std::string> held_order_person(db::Connection& conn, std::string_view order_id) {
  if (auto own = settled_sale(conn, order_id)) return (*own)[1].str();
  if (auto move = moved_stock(conn, order_id)) return (*move)[0].str();
  return std::nullopt;
}

std::optional<std::string> held_order(db::Connection& conn, std::string_view order_id) {
  if (auto own = settled_sale(conn, order_id)) {
    const std::string oid(order_id);
    return "Order " + oid + " is what " + (*own)[1].str() + " owes for the business's stock on their own sale " +
           (*own)[0].str() +
           ": its vials went to their customer, so it can't be cancelled, deleted or have its lines changed here, "
           "and a refund can give money back but not vials. It changes only from that sale: they take a line off "
           "it, or cancel it, on their Own sales page.";
  }
  if (auto move = moved_stock(conn, order_id)) {
    return "Stock moved to " + (*move)[0].str() + " up front can't come back this way: the vials on order " +
           std::string(order_id) + " are theirs now, in their lot " + (*move)[1].str() +
           ". The order can't be cancelled, deleted or have its lines changed, and a refund can give money back "
           "but not vials.";
  }
  return std::nullopt;
}

std::string store_name(db::Connection& conn, int64_t sid) {
  // This comes before the query, so the fallback below also names the store really being worked on
  // and not "Store 0".
  if (sid == 0) sid = _sid(conn);
  try {
    auto row = conn.execute("SELECT name FROM woo_stores WHERE id = ?", {Value(sid)}).fetchone();
    if (row && (*row)[0].is_string() && !(*row)[0].str().empty()) return (*row)[0].str();
  } catch (const db::DbError&) {
  }
  return sid == 1 ? "My store" : "Store " + std::to_string(sid);
}

std::vector<std::pair<int64_t, std::string>> store_choices(db::Connection& conn) {
  std::set<int64_t> ids;
  try {
    // A disconnected store stays in the list as long as one of its orders was imported, so those
    // orders can still be told apart.
    for (const auto& r : conn.execute("SELECT id FROM woo_stores WHERE active = 1 OR id IN "
                                      "(SELECT store_id FROM woo_orders WHERE state = 'imported') ORDER BY id"))
      if (r[0].is_int() && r[0].as_int() > 0) ids.insert(r[0].as_int());
  } catch (const db::DbError&) {
    return {};
  }
  try {
    // The set merges stores found by both queries and keeps them in ascending order.
    for (const auto& r : conn.execute("SELECT DISTINCT sales_store_id FROM orders WHERE sales_store_id IS NOT NULL"))
      if (r[0].is_int() && r[0].as_int() > 0) ids.insert(r[0].as_int());
  } catch (const db::DbError&) {
    // An older file without the column: the stores above stand alone.
  }
  std::vector<std::pair<int64_t, std::string>> out;
  // With only store 1 found the list is empty; with 1 and 3 it has two entries.
  if (ids.size() < 2) return out;
  // Each id is above 0 here, which matters because store_name would take 0 as the current store.
  for (int64_t id : ids) out.emplace_back(id, store_name(conn, id));
  return out;
}

bool personal_code(db::Connection& conn, std::string_view code) {
  // Without this, an empty code would match a person whose stored promo code is an empty string.
  if (code.empty()) return false;
  return conn
      .execute("SELECT 1 FROM sales_people WHERE promo_code IS NOT NULL AND UPPER(promo_code) = UPPER(?)",
               {Value(code)})
      .fetchone()
      .has_value();
}

}  // namespace kr::stores
