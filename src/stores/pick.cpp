// Which orders came from which store.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/log.h"
#include "core/text.h"
#include "stores/stores.h"

namespace kr::stores {

namespace {

std::mutex waiting_mu;
std::set<std::string>& waiting_seam() {
  static std::set<std::string> ids;
  return ids;
}

bool whole_number(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

}  // namespace

std::set<std::string> customers_with_address_waiting(db::Connection&, const std::vector<Value>& customer_ids) {
  std::set<std::string> out;
  std::lock_guard<std::mutex> hold(waiting_mu);
  if (waiting_seam().empty()) return out;
  for (const Value& id : customer_ids) {
    if (id.is_none()) continue;
    const std::string text = id.str();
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

std::optional<OrderTest> store_pick(db::Connection& conn, const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  const bool none = *value == "none";
  if (!none && !whole_number(*value)) return std::nullopt;
  // Order id (lower case) -> the stores it was imported from.
  auto from = std::make_shared<std::unordered_map<std::string, std::set<std::string>>>();
  try {
    for (const auto& r : conn.execute("SELECT order_id, store_id FROM woo_orders "
                                      "WHERE state = 'imported' AND COALESCE(order_id, '') <> ''"))
      (*from)[text::lower(r[0].str())].insert(r[1].is_none() ? std::string() : r[1].str());
  } catch (const db::OperationalError& e) {
    if (!db::missing_schema(e)) throw;
  }
  if (none) return OrderTest([from](const std::string& id) { return !from->contains(text::lower(id)); });
  // "007" names store 7, as a number would.
  std::string sid = value->substr(std::min(value->find_first_not_of('0'), value->size() - 1));
  return OrderTest([from, sid](const std::string& id) {
    auto it = from->find(text::lower(id));
    return it != from->end() && it->second.contains(sid);
  });
}

std::optional<Value> woo_link(db::Connection& conn, std::string_view order_id) {
  try {
    if (auto r = conn.execute("SELECT * FROM woo_orders WHERE order_id = ? AND state = 'imported' LIMIT 1",
                              {Value(order_id)})
                     .fetchone())
      return r->to_value();
  } catch (const db::DbError& e) {
    log::warning(std::string("Couldn't read the store order of ") + std::string(order_id) + ": " + e.what());
  }
  return std::nullopt;
}

}  // namespace kr::stores
