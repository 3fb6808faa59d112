/*
 * Reads the order's store first and the lot's second, and words an objection only when both are
 * known and differ; other outcomes return an empty optional.
 */
#include "calc/stock/store.h"

#include "calc/base/base.h"
#include "stores/stores.h"

namespace kr::calc {

namespace {

// Keeps null apart from 0: a null ends the check with no objection, while 0 is compared like any
// other store number.
std::optional<int64_t> as_store(const Value& v) {
  if (v.is_none()) return std::nullopt;
  return static_cast<int64_t>(num_or(v));
}

}  // namespace

std::optional<std::string> lot_wrong_store(db::Connection& conn, std::string_view lot_id, std::string_view order_id) {
  auto store = stores::order_store(conn, order_id);
  if (!store || lot_id.empty()) return std::nullopt;
  Value lot_store;
  try {
    auto row = conn.execute("SELECT store_id FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
    if (!row) return std::nullopt;
    lot_store = (*row)[0];
  } catch (const db::DbError&) {
    return std::nullopt;
  }
  auto sold_under = as_store(lot_store);
  if (!sold_under || *sold_under == *store) return std::nullopt;
  std::string order_part = *store == 0 ? "was made here" : "is from " + stores::store_name(conn, *store);
  return "lot " + std::string(lot_id) + " is sold under " + stores::store_name(conn, *sold_under) +
         " only, and this order " + order_part;
}

}  // namespace kr::calc
