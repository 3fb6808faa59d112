// Stores on lists and pages: the store summaries, the stores a lot may be
// sold under, the store of each order and its tag, and the Store filter.
#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/num.h"
#include "core/text.h"
#include "stores/stores.h"
#include "stores/woo.h"

namespace kr::stores {

namespace {

std::optional<int64_t> whole(const Value& v) {
  if (v.is_int()) return v.as_int();
  return std::nullopt;
}

std::string key_of(const Value& order_id) { return text::ascii_lower(order_id.text_or_empty()); }

// Lower-cased order id -> store id: the sales people's orders made for a
// store, then the orders brought in from a store in their place. Only
// whole-number store ids count.
std::shared_ptr<std::unordered_map<std::string, int64_t>> order_store_ids(db::Connection& conn) {
  auto out = std::make_shared<std::unordered_map<std::string, int64_t>>();
  try {
    for (const auto& r : conn.execute("SELECT order_id, sales_store_id FROM orders WHERE sales_store_id IS NOT NULL"))
      if (auto id = whole(r[1])) (*out)[key_of(r[0])] = *id;
  } catch (const db::DbError&) {
    out->clear();  // an older file: only the orders brought in from stores
  }
  for (const auto& r :
       conn.execute("SELECT order_id, store_id FROM woo_orders WHERE state = 'imported' AND order_id IS NOT NULL"))
    if (auto id = whole(r[1])) (*out)[key_of(r[0])] = *id;
  return out;
}

std::optional<std::string> text_entry(const Map& s, std::string_view key) {
  const Value v = s.get(key);
  if (v.is_string()) return v.str();
  return std::nullopt;
}

}  // namespace

std::vector<StoreSummary> stores(db::Connection& conn) {
  const auto rows = conn.execute("SELECT id, name, active FROM woo_stores ORDER BY id").fetchall();
  std::vector<StoreSummary> out;
  for (const auto& r : rows) {
    auto id = whole(r[0]);
    if (!id) continue;
    StoreSummary sum;
    sum.id = *id;
    sum.name = r[1].is_string() ? r[1].str() : std::string();
    sum.active = r[2].truthy();
    auto in = using_store(*id);
    const Map s = _meta(conn);
    const Value url = s.get("url");
    sum.url = url.is_string() ? url.str() : std::string();
    sum.last_check = text_entry(s, "last_check");
    if (const Value secs = s.get("last_secs"); secs.is_number() && !secs.is_bool()) sum.last_secs = secs.as_real();
    sum.last_error = text_entry(s, "last_error");
    out.push_back(std::move(sum));
  }
  return out;
}

std::vector<std::pair<int64_t, std::string>> lot_store_choices(db::Connection& conn, std::optional<int64_t> keep) {
  if (keep == 0) keep.reset();
  const std::vector<int64_t> ids = store_ids(conn);
  const bool kept_in = !keep || std::find(ids.begin(), ids.end(), *keep) != ids.end();
  std::vector<std::pair<int64_t, std::string>> out;
  if (ids.size() < 2 && kept_in) return out;
  for (int64_t id : ids) out.emplace_back(id, store_name(conn, id));
  if (!kept_in) out.emplace_back(*keep, store_name(conn, *keep) + " (disconnected)");
  return out;
}

Map order_stores(db::Connection& conn) {
  Map out;
  const auto choices = store_choices(conn);
  if (choices.empty()) return out;
  std::map<int64_t, std::string> names(choices.begin(), choices.end());
  auto name_of = [&](int64_t id) -> const std::string& {
    auto it = names.find(id);
    if (it == names.end()) it = names.emplace(id, store_name(conn, id)).first;
    return it->second;
  };
  const auto by_order = order_store_ids(conn);
  for (const auto& [order, id] : *by_order) out.set(order, Value(name_of(id)));
  for (const auto& r : conn.execute(
           "SELECT order_id, store_id, number FROM woo_orders WHERE state = 'imported' AND order_id IS NOT NULL"))
    if (auto id = whole(r[1])) out.set(key_of(r[0]), Value(name_of(*id) + " #" + r[2].text_or_empty()));
  return out;
}

std::optional<OrderTest> store_pick(db::Connection& conn, std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::optional<int64_t> sid;
  if (value != "none") {
    sid = num::parse_int(value);
    if (!sid) return std::nullopt;
  }
  auto known = order_store_ids(conn);
  return OrderTest([known, sid](std::string_view order_id) {
    auto found = known->find(text::ascii_lower(order_id));
    if (!sid) return found == known->end();
    return found != known->end() && found->second == *sid;
  });
}

std::string store_tag(db::Connection& conn, std::string_view order_id, Map* request) {
  Value tags = request ? request->get("store_tags") : Value();
  if (!tags.is_map()) {
    tags = Value(order_stores(conn));
    if (request) request->set("store_tags", tags);
  }
  const Value tag = tags.get(text::ascii_lower(order_id));
  return tag.is_string() ? tag.str() : std::string();
}

}  // namespace kr::stores
