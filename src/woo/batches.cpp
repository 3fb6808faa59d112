/*
 * Sends planned product updates to a store in batches, gathers the refusals, and keeps a result as
 * JSON under one of the store's meta keys. send_batches picks the rows to update, has batch_groups
 * sort them by route and posts each group in chunks. The groups hold pointers into the plan, so
 * the plan must not change until send_batches returns.
 */
#include "woo/batches.h"

#include <algorithm>
#include <optional>

#include "core/json.h"
#include "db/db.h"
#include "stores/rest.h"
#include "stores/woo.h"
#include "woo/stock.h"

namespace kr::woo {

std::vector<BatchGroup> batch_groups(const std::vector<const Map*>& rows) {
  std::vector<BatchGroup> groups;
  std::map<std::string, size_t> where;
  for (const Map* r : rows) {
    std::string path = "products/batch";
    if (!r->get("variation_id").is_none()) {
      const Value parent = r->get("product_id");
      // A row skipped here is never posted, so send_batches reports it neither as accepted nor as
      // refused.
      if (!parent.is_int() || parent.is_bool() || parent.as_int() <= 0) continue;
      path = "products/" + std::to_string(parent.as_int()) + "/variations/batch";
    }
    // emplace leaves a known path's index alone. Indexes are kept because push_back may move the
    // groups in memory.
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

void send_batches(const Map& s, const List& plan, const std::function<Json(const Map&)>& item,
                  const std::function<void(const Map&)>& accepted, std::vector<std::string>& refused,
                  const std::function<void()>& chunk_done) {
  std::vector<const Map*> send;
  for (const auto& r : plan)
    if (r.is_map() && r.as_map().get("action").text_or_empty() == "update") send.push_back(&r.as_map());
  for (const auto& g : batch_groups(send)) {
    // A group of 250 rows goes out as 100, 100 and 50.
    for (size_t at = 0; at < g.rows.size(); at += BATCH_SIZE) {
      const size_t end = std::min(g.rows.size(), at + BATCH_SIZE);
      Json items = Json::array();
      for (size_t i = at; i < end; ++i) items.push_back(item(*g.rows[i]));
      // If this throws, the chunks before it have already been sent and reported, and the later
      // ones are not sent.
      const stores::Answer a = stores::_call(s, "POST", g.path, {}, Json{{"update", std::move(items)}});
      const auto errors = _batch_errors(Value::from_json(a.data));
      for (size_t i = at; i < end; ++i) {
        // Refusals are matched by id, not by position, so `item` must send the id that batch_id
        // gives. A row without an error entry counts as accepted.
        const Map& r = *g.rows[i];
        if (auto it = errors.find(id_key(batch_id(r))); it != errors.end())
          refused.push_back(r.get("name").text_or_empty() + " (" + it->second + ")");
        else
          accepted(r);
      }
      if (chunk_done) chunk_done();
    }
  }
}

std::string refusal_summary(const std::vector<std::string>& refused) {
  if (refused.empty()) return {};
  std::string names;
  // Only three names are listed, while the count covers every refusal.
  for (size_t i = 0; i < refused.size() && i < 3; ++i) names += (i ? "; " : "") + refused[i];
  return "The store refused " + std::to_string(refused.size()) + " product" + (refused.size() == 1 ? "" : "s") + ": " +
         names;
}

// The commit also covers other changes the caller has pending on `conn`.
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
