#include "stores/stores.h"

#include <map>
#include <memory>
#include <set>

#include "core/num.h"
#include "core/text.h"

namespace kr::stores {

List address_waiting(db::Connection&, const Value&) { return {}; }

namespace {

// The own sale whose settlement the order is: (sale id, person's name).
std::optional<db::Row> settled_sale(db::Connection& conn, std::string_view order_id) {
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
  auto row = conn.execute("SELECT name FROM woo_stores WHERE id = ?", {Value(sid)}).fetchone();
  if (row && !(*row)[0].is_null() && !(*row)[0].str().empty()) return (*row)[0].str();
  return sid == 1 ? "My store" : "Store " + std::to_string(sid);
}

std::vector<std::pair<int64_t, std::string>> store_choices(db::Connection& conn) {
  std::set<int64_t> ids;
  try {
    for (const auto& r : conn.execute("SELECT id FROM woo_stores WHERE active = 1 OR id IN "
                                      "(SELECT store_id FROM woo_orders WHERE state = 'imported') ORDER BY id"))
      if (r[0].is_int() && r[0].as_int() > 0) ids.insert(r[0].as_int());
  } catch (const db::DbError&) {
    return {};
  }
  try {
    for (const auto& r : conn.execute("SELECT DISTINCT sales_store_id FROM orders WHERE sales_store_id IS NOT NULL"))
      if (r[0].is_int() && r[0].as_int() > 0) ids.insert(r[0].as_int());
  } catch (const db::DbError&) {
    // An older file without the column: the stores above stand alone.
  }
  std::vector<std::pair<int64_t, std::string>> out;
  if (ids.size() < 2) return out;
  for (int64_t id : ids) out.emplace_back(id, store_name(conn, id));
  return out;
}

namespace {

// Lower-case order id -> (store id, the store's order number; empty for a
// sales person's order made for the store).
using StoreOrders = std::map<std::string, std::pair<int64_t, std::string>>;
StoreOrders store_orders(db::Connection& conn) {
  StoreOrders out;
  try {
    for (const auto& r : conn.execute("SELECT order_id, store_id, number FROM woo_orders "
                                      "WHERE state = 'imported' AND COALESCE(order_id, '') <> '' "
                                      "ORDER BY store_id, woo_id"))
      out.emplace(text::ascii_lower(r[0].str()), std::pair{r[1].as_int(), r[2].text_or_empty()});
  } catch (const db::OperationalError& e) {
    // An older file without the stores' tables: no order came from a store.
    if (!db::missing_schema(e)) throw;
  }
  try {
    for (const auto& r : conn.execute("SELECT order_id, sales_store_id FROM orders "
                                      "WHERE sales_person_id IS NOT NULL AND sales_store_id IS NOT NULL"))
      out.emplace(text::ascii_lower(r[0].str()), std::pair{r[1].as_int(), std::string()});
  } catch (const db::DbError&) {
    // An older file without the column: no sales person's order is a store's.
  }
  return out;
}

}  // namespace

std::optional<OrderTest> store_pick(db::Connection& conn, std::string_view value) {
  std::optional<int64_t> sid;
  if (value != "none") {
    // A store is named by its number, ASCII digits only ("007" is store 7).
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    sid = num::parse_int(value);
    if (!sid) return std::nullopt;
  }
  auto known = std::make_shared<StoreOrders>(store_orders(conn));
  return OrderTest([known, sid](std::string_view order_id) {
    auto found = known->find(text::ascii_lower(order_id));
    if (!sid) return found == known->end();
    return found != known->end() && found->second.first == *sid;
  });
}

std::string store_tag(db::Connection& conn, std::string_view order_id, Map* request) {
  Value tags = request ? request->get("store_tags") : Value();
  if (!tags.is_map()) {
    Map made;
    const auto choices = store_choices(conn);
    if (!choices.empty()) {
      std::map<int64_t, std::string> names(choices.begin(), choices.end());
      for (const auto& [id, where] : store_orders(conn)) {
        auto name = names.count(where.first) ? names[where.first] : store_name(conn, where.first);
        const std::string& number = where.second;
        made.set(id, Value(number.empty() ? name : name + " #" + number));
      }
    }
    tags = Value(std::move(made));
    if (request) request->set("store_tags", tags);
  }
  const Value tag = tags.get(text::ascii_lower(order_id));
  return tag.is_string() ? tag.str() : std::string();
}

std::optional<double> tax_on_products(db::Connection&, std::string_view, const Value&) { return std::nullopt; }

}  // namespace kr::stores
