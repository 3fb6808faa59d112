// Two stores in use on the synthetic business, for the store benchmarks:
// stores 1 and 2 listed, and two in five of the orders brought in from them
// in turn, each with its store order number.
#pragma once

#include <string>
#include <vector>

#include "db/db.h"

namespace kr::bench {

// Lists the two stores and brings the orders in (committed); every order
// id, in order.
inline std::vector<std::string> bring_in_from_two_stores(db::Connection& c) {
  c.execute("INSERT OR REPLACE INTO woo_stores (id, name, active) VALUES (1, 'Main', 1), (2, 'Wholesale', 1)");
  std::vector<std::string> ids;
  std::vector<db::Params> rows;
  int i = 0;
  for (const auto& r : c.execute("SELECT order_id FROM orders ORDER BY order_id").fetchall()) {
    ids.push_back(r[0].str());
    if (i % 5 < 2)
      rows.push_back({Value(int64_t{1 + i % 2}), Value(int64_t{i}), Value(std::to_string(1000 + i)), r[0]});
    ++i;
  }
  c.executemany("INSERT INTO woo_orders (store_id, woo_id, number, state, order_id) VALUES (?, ?, ?, 'imported', ?)",
                rows);
  c.commit();
  return ids;
}

}  // namespace kr::bench
