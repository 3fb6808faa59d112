#include "woo/batches.h"

#include <optional>

#include "core/json.h"
#include "db/db.h"
#include "stores/woo.h"

namespace kr::woo {

std::vector<BatchGroup> batch_groups(const std::vector<const Map*>& rows) {
  std::vector<BatchGroup> groups;
  std::map<std::string, size_t> where;
  for (const Map* r : rows) {
    std::string path = "products/batch";
    if (!r->get("variation_id").is_none()) {
      const Value parent = r->get("product_id");
      if (!parent.is_int() || parent.is_bool() || parent.as_int() <= 0) continue;
      path = "products/" + std::to_string(parent.as_int()) + "/variations/batch";
    }
    auto [it, fresh] = where.emplace(path, groups.size());
    if (fresh) groups.push_back({path, {}});
    groups[it->second].rows.push_back(r);
  }
  return groups;
}

Json batch_id(const Map& row) {
  const Value v = row.get("variation_id");
  return (v.is_none() ? row.get("product_id") : v).to_json();
}

std::string refusal_summary(const std::vector<std::string>& refused) {
  if (refused.empty()) return {};
  std::string names;
  for (size_t i = 0; i < refused.size() && i < 3; ++i) names += (i ? "; " : "") + refused[i];
  return "The store refused " + std::to_string(refused.size()) + " product" + (refused.size() == 1 ? "" : "s") + ": " +
         names;
}

void keep_result(db::Connection& conn, std::string_view name, const Map& record) {
  db::set_meta(conn, stores::_mkey(conn, name), Value(json::fit(Value(record).to_json(), MAX_RESULT)));
  conn.commit();
}

std::optional<Map> kept_result(db::Connection& conn, std::string_view name) {
  const Value text = db::get_meta(conn, stores::_mkey(conn, name));
  if (!text.is_string()) return std::nullopt;
  auto j = json::parse(text.str());
  if (!j || !j->is_object()) return std::nullopt;
  return Value::from_json(*j).as_map();
}

}  // namespace kr::woo
