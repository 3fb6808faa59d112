#include "stores/push.h"

#include "core/log.h"
#include "db/db.h"

namespace kr::stores {

PushHooks& push_hooks() {
  static PushHooks hooks{[](db::Connection&) { log::info("woo-push: no store connection tells stores yet"); },
                         [](db::Connection&, const std::string& order_id) {
                           log::info("ezformz-push: no EZFormz connection yet for order " + order_id);
                         }};
  return hooks;
}

PushCounts& push_counts() {
  static PushCounts counts;
  return counts;
}

std::optional<Value> woo_link(db::Connection& conn, std::string_view order_id) {
  try {
    auto row =
        conn.execute("SELECT * FROM woo_orders WHERE order_id = ? AND state = 'imported' LIMIT 1", {Value(order_id)})
            .fetchone();
    if (!row) return std::nullopt;
    return row->to_value();
  } catch (const db::DbError&) {
    return std::nullopt;
  }
}

}  // namespace kr::stores
