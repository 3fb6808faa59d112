// An order's store link, and the customers whose store sent new details.
#include <mutex>

#include "core/log.h"
#include "core/text.h"
#include "stores/stores.h"

namespace kr::stores {

namespace {

std::mutex waiting_mu;
// The set is handed out by reference without locking, so a caller has to hold waiting_mu for as
// long as it uses it.
std::set<std::string>& waiting_seam() {
  static std::set<std::string> ids;
  return ids;
}

}  // namespace

std::set<std::string> customers_with_address_waiting(db::Connection&, const std::vector<Value>& customer_ids) {
  std::set<std::string> out;
  std::lock_guard<std::mutex> hold(waiting_mu);
  if (waiting_seam().empty()) return out;
  for (const Value& id : customer_ids) {
    if (id.is_none()) continue;
    const std::string text = id.str();
    // The match ignores letter case because the set holds lower-cased ids, but the id goes out in
    // the caller's own spelling, so the result can be looked up by the ids passed in.
    if (!text.empty() && waiting_seam().contains(text::lower(text))) out.insert(text);
  }
  return out;
}

void name_address_waiting_for_tests(std::set<std::string> customer_ids) {
  std::set<std::string> lowered;
  for (const auto& id : customer_ids) lowered.insert(text::lower(id));
  std::lock_guard<std::mutex> hold(waiting_mu);
  waiting_seam() = std::move(lowered);
}

std::optional<Value> woo_link(db::Connection& conn, std::string_view order_id) {
  try {
    if (auto r = conn.execute("SELECT * FROM woo_orders WHERE order_id = ? AND state = 'imported' LIMIT 1",
                              {Value(order_id)})
                     .fetchone())
      return r->to_value();
  } catch (const db::DbError& e) {
    // A failed read is logged and then answered like an order without an imported store link, so
    // callers can't tell the two apart.
    log::warning(std::string("Couldn't read the store order of ") + std::string(order_id) + ": " + e.what());
  }
  return std::nullopt;
}

}  // namespace kr::stores
