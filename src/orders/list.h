// kr::orders, the order list: the orders matching the list's filters, with
// their count and money totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// The list's filters, as posted in its query (empty: no filter). status:
// an order status, or "Shipped" (Pending and sent) or "Pending" (not sent
// yet); shipped: "yes" or "no"; paid: "owed", "full" or "overdue"; code:
// "any", "none" or a code; store: the Store filter (stores::store_pick); q:
// text in the number, customer, tracking number or code, or a store's own
// order number (a leading "#" ignored).
struct ListFilters {
  std::string status, shipped, paid, code, store, q;
};

struct OrderList {
  std::vector<Value> orders;  // v_order rows, newest first
  int64_t count = 0;          // every match
  // revenue, cogs, profit, sales, paid and due over every match, cancelled
  // orders never totalled.
  Map totals;
};
// The matching orders. Without a store filter or `all`, at most `limit` + 1
// rows are read in one statement, its window sums giving the count and
// totals; else every match is read and summed.
OrderList list_orders(db::Connection& conn, const ListFilters& filters, bool all, int64_t limit);

// How many Pending orders are not sent yet.
Value orders_to_ship(db::Connection& conn);
// The promo codes used on orders, each once, in order.
List used_codes(db::Connection& conn);

}  // namespace kr::orders
