#include "custom_coa/for_order.h"

namespace kr::custom_coa {

List for_order(db::Connection& conn, const Value& order_id) {
  List out;
  for (const auto& r : conn.execute("SELECT f.* FROM custom_coa_files f JOIN orders o ON o.order_id = f.order_id "
                                    "WHERE f.order_id = ? AND f.customer_id IS o.customer_id ORDER BY f.id",
                                    {order_id})
                           .fetchall())
    out.push_back(r.to_value());
  return out;
}

}  // namespace kr::custom_coa
