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
  // orders never totalled; all 0 and `totals_read` false when the list
  // left them to list_totals().
  Map totals;
  bool totals_read = true;
};
// The matching orders from the `offset`-th (0: the newest) on. Filters the
// orders table answers itself read the count and the keys of at most
// `limit` + 1 orders from it, and the figures of those orders alone,
// leaving the totals to list_totals(). The paid filters read at most
// `limit` + 1 rows of the view in one statement, its window sums giving the
// count and totals; a store filter or `all` reads and sums every match
// (every one listed with `all`, else those from `offset` on).
OrderList list_orders(db::Connection& conn, const ListFilters& filters, bool all, int64_t limit, int64_t offset = 0);
// The totals of OrderList over every order matching `filters` (the store
// filter aside, which only list_orders applies).
Map list_totals(db::Connection& conn, const ListFilters& filters);

// How many Pending orders are not sent yet.
Value orders_to_ship(db::Connection& conn);
// The promo codes used on orders, each once, in order.
List used_codes(db::Connection& conn);

}  // namespace kr::orders
