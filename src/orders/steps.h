// kr::orders, what the phone's new-order steps read: customers to pick,
// the products for sale, and the codes and price lists to choose from.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// Up to 30 customers (v_customer rows) whose name, id, email or phone holds
// `q` (a "%" or "_" in it works as LIKE's own wildcard), by name.
List customers_matching(db::Connection& conn, const std::string& q);
// The 12 not-blocked customers who ordered last (never last), then by name.
List recent_customers(db::Connection& conn);
// The label each customer of a picker shows, in the list's order: the name,
// and " · " and the customer id when another customer of the list has a name
// that looks the same (the same letters, whatever the case, spacing and
// punctuation), so two look-alikes can be told apart.
std::vector<std::string> picker_labels(const List& customers);
// The products for sale: sku, product_name, product_type, retail_price and
// sell_unit, by SKU.
List products_for_sale(db::Connection& conn);
// The active codes that aren't a sales person's own, and `keep` (the
// order's own code) whatever it is: code, discount_type, discount_value.
List step_codes(db::Connection& conn, const Value& keep);
// The active price lists, and `keep` (none: 0) whatever its state: id and
// name, by name.
List step_price_lists(db::Connection& conn, const Value& keep);

}  // namespace kr::orders
