/*
 * Reads the choices for the new-order steps: customers, products, codes and price lists. The
 * queries stand alone; picker_labels works on a customer list already read, such as the one
 * customers_matching returns.
 */
#include "orders/steps.h"

#include <map>

#include "calc/customers/blocked.h"
#include "stores/stores.h"

namespace kr::orders {

std::vector<std::string> picker_labels(const List& customers) {
  std::map<std::string, int> seen;
  // Counted in a first pass, since a look-alike may come later in the list: "Acme Lab" before
  // "ACME-LAB" needs its id too.
  for (const auto& c : customers) ++seen[calc::norm_name(c.get("name"))];
  std::vector<std::string> out;
  for (const auto& c : customers) {
    std::string label = c.get("name").text_or_empty();
    if (seen[calc::norm_name(c.get("name"))] > 1) label += " \u00b7 " + c.get("customer_id").text_or_empty();
    out.push_back(std::move(label));
  }
  return out;
}

List customers_matching(db::Connection& conn, const std::string& q) {
  // "ann" becomes "%ann%", a match anywhere in the field. Blocked customers are found too, unlike
  // in recent_customers.
  const Value like("%" + q + "%");
  return conn
      .execute(
          "SELECT * FROM v_customer WHERE name LIKE ? OR customer_id LIKE ? OR "
          "COALESCE(email, '') LIKE ? OR COALESCE(phone, '') LIKE ? ORDER BY name LIMIT 30",
          {like, like, like, like})
      .fetchall_values();
}

List recent_customers(db::Connection& conn) {
  // IS NULL gives 0 for a date and 1 for none, so customers who never ordered come last.
  return conn
      .execute(
          "SELECT * FROM v_customer WHERE COALESCE(status, '') <> 'Blocked' "
          "ORDER BY last_order_date IS NULL, last_order_date DESC, name LIMIT 12")
      .fetchall_values();
}

List products_for_sale(db::Connection& conn) {
  return conn
      .execute(
          "SELECT sku, product_name, product_type, retail_price, sell_unit "
          "FROM products WHERE COALESCE(not_for_sale, 0) = 0 ORDER BY sku")
      .fetchall_values();
}

List step_codes(db::Connection& conn, const Value& keep) {
  // The brackets leave `keep` outside both conditions, so an order's inactive or personal code is
  // still listed.
  return conn
      .execute(std::string("SELECT code, discount_type, discount_value FROM promo_codes WHERE (active = 1 AND ") +
                   stores::NOT_PERSONAL + ") OR code = ? ORDER BY code",
               {Value(keep.text_or_empty())})
      .fetchall_values();
}

List step_price_lists(db::Connection& conn, const Value& keep) {
  return conn
      .execute("SELECT id, name FROM price_lists WHERE active = 1 OR id = ? ORDER BY name",
               {keep.is_none() ? Value(0) : keep})
      .fetchall_values();
}

}  // namespace kr::orders
