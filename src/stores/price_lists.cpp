// Stores priced from a price list: which list a store follows, and keeping
// the stores' records right when a list is deleted or switched off or on.
#include <optional>

#include "core/num.h"
#include "stores/catalog_links.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/stores.h"

namespace kr::stores {

namespace {

// The record's price list as a whole number: 4, 4.0 and the text "4" (the
// catalog page keeps the list as text) all name list 4.
std::optional<int64_t> list_named(const Map& s) {
  const Value v = s.get("price_list");
  if (v.is_int()) return v.as_int();
  if (v.is_real()) {
    const double d = v.as_real();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
    return std::nullopt;
  }
  if (v.is_text()) return num::parse_int(v.str());
  return std::nullopt;
}

std::vector<int64_t> ids_of(db::Connection& conn, const char* sql) {
  std::vector<int64_t> ids;
  for (const auto& r : conn.execute(sql).fetchall())
    if (r[0].is_int()) ids.push_back(r[0].as_int());
  return ids;
}

// For each store of `ids` priced from `list_id`: prices_ok goes (and the
// list too when `drop`), saved under the write lock; the names of those
// stores in the order of `ids`. Other stores get no write at all.
std::vector<std::string> unprice(db::Connection& conn, const std::vector<int64_t>& ids, int64_t list_id, bool drop) {
  std::vector<std::string> names;
  for (int64_t id : ids) {
    auto in = using_store(id);
    bool priced = false;
    edit_record(conn, [&](Map& s) {
      if (list_named(s) != list_id) return false;
      priced = true;
      s.erase("prices_ok");
      if (drop) s.set("price_list", Value());
      return true;
    });
    if (priced) names.push_back(store_name(conn, id));
  }
  return names;
}

}  // namespace

std::optional<int64_t> store_price_list(db::Connection& conn, const std::optional<Map>& s) {
  const auto plist = list_named(s ? *s : _meta(conn));
  if (!plist) return std::nullopt;
  if (!conn.execute("SELECT 1 FROM price_lists WHERE id = ? AND active = 1", {Value(*plist)}).fetchone())
    return std::nullopt;
  return plist;
}

std::vector<std::string> pause_price_list(db::Connection& conn, int64_t list_id) {
  return unprice(conn, ids_of(conn, "SELECT id FROM woo_stores WHERE active = 1 ORDER BY id"), list_id, false);
}

std::vector<std::string> drop_price_list(db::Connection& conn, int64_t list_id) {
  return unprice(conn, ids_of(conn, "SELECT id FROM woo_stores ORDER BY id"), list_id, true);
}

}  // namespace kr::stores
