/*
 * Tells who is in charge of a promo code's coupons and, when a code is deleted, queues its linked
 * coupons to be switched off. The four coupon functions do nothing for a row without a code, and
 * check the `coupons` setting before they query the table that links codes to coupons. The queues
 * are JSON arrays in meta that are read, extended and written back, so earlier entries stay. The
 * link rows must still exist when the two deletion functions run, since the coupon ids come from
 * them.
 */
#include "stores/catalog_links.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/json.h"
#include "db/db.h"
#include "stores/internal/json_fields.h"
#include "stores/push.h"
#include "stores/stores.h"
#include "stores/woo.h"

namespace kr::stores {

namespace {

using internal::text_of;
using nlohmann::ordered_json;

// The EZFormz settings record (one for the whole business).
ordered_json read_json(db::Connection& conn, const std::string& key) {
  const Value v = db::get_meta(conn, key);
  // Missing, empty, unreadable and non-object text all give an empty object, so a caller sees them
  // as settings with nothing filled in.
  if (!v.is_string() || v.str().empty()) return ordered_json::object();
  auto j = json::parse(v.str());
  return j && j->is_object() ? *j : ordered_json::object();
}

// Store id -> in use, for every store that has a row or settings.
std::map<int64_t, bool> known_stores(db::Connection& conn) {
  std::map<int64_t, bool> out;
  for (const auto& r : conn.execute("SELECT id, active FROM woo_stores ORDER BY id").fetchall())
    if (r[0].is_int()) out[r[0].as_int()] = r[1].is_int() && r[1].as_int() == 1;
  // Store 1 can have settings without a row and then counts as in use. When it has a row, the row
  // decides, so a store switched off there stays off.
  if (!out.count(1) && db::get_meta(conn, "woo_settings").truthy()) out[1] = true;
  return out;
}

// The coupon mode of store `id`'s record.
std::string coupons_of(db::Connection& conn, int64_t id) {
  // The guard makes _meta read the record of store `id` instead of the current store's, and is
  // held until the function returns.
  auto in = using_store(id);
  const Value v = _meta(conn).get("coupons");
  return v.is_string() ? v.str() : std::string();
}

// Gives "" for a none row and for a code that is missing or not text; the callers take that as
// nothing to do.
std::string code_of(const Value& row) {
  if (!row.is_map()) return {};
  const Value c = row.as_map().get("code");
  return c.is_string() ? c.str() : std::string();
}

// The meta key of store `id`'s queue of coupons to switch off.
std::string off_key(db::Connection& conn, int64_t id) {
  auto in = using_store(id);
  return _mkey(conn, "woo_coupons_off");
}

ordered_json read_list(db::Connection& conn, const std::string& key) {
  const Value v = db::get_meta(conn, key);
  if (!v.is_string() || v.str().empty()) return ordered_json::array();
  auto j = json::parse(v.str());
  return j && j->is_array() ? *j : ordered_json::array();
}

}  // namespace

bool code_managed_by_store(db::Connection& conn, const Value& code_row) {
  const std::string code = code_of(code_row);
  if (code.empty()) return false;
  for (const auto& [id, in_use] : known_stores(conn)) {
    if (!in_use || coupons_of(conn, id) != "store") continue;
    // The store is named in the query itself, because the switch to it inside coupons_of has
    // already ended.
    if (conn.execute("SELECT 1 FROM woo_coupon_map WHERE store_id = ? AND code = ?", {Value(id), Value(code)})
            .fetchone())
      return true;
  }
  return false;
}

bool ezformz_code_managed(db::Connection& conn, const Value& code_row) {
  const std::string code = code_of(code_row);
  if (code.empty()) return false;
  const ordered_json s = read_json(conn, "ezformz_settings");
  // The contains test has to come before the indexing, as looking up a missing key in a const JSON
  // object is undefined. A missing, null or "" mark counts as not set.
  if (text_of(s, "coupons") != "ezformz" || !s.contains("coupons_ok") || s["coupons_ok"].is_null() ||
      s["coupons_ok"] == "")
    return false;
  return conn.execute("SELECT 1 FROM ezformz_coupon_map WHERE code = ?", {Value(code)}).fetchone().has_value();
}

void woo_coupon_deleted(db::Connection& conn, const Value& code_row) {
  const std::string code = code_of(code_row);
  if (code.empty()) return;
  for (const auto& [id, in_use] : known_stores(conn)) {
    if (!in_use || coupons_of(conn, id) != "app") continue;
    auto link = conn.execute("SELECT woo_coupon_id FROM woo_coupon_map WHERE store_id = ? AND code = ?",
                             {Value(id), Value(code)})
                    .fetchone();
    if (!link || !(*link)[0].is_int()) continue;
    const std::string key = off_key(conn, id);
    ordered_json off = read_list(conn, key);
    const int64_t coupon = (*link)[0].as_int();
    // Queues a coupon once: with [12, 15] stored, coupon 15 leaves the list as it is and coupon 18
    // makes it [12, 15, 18].
    if (std::find(off.begin(), off.end(), ordered_json(coupon)) == off.end()) off.push_back(coupon);
    db::set_meta(conn, key, Value(json::dumps(off)));
  }
}

void ezformz_coupon_deleted(db::Connection& conn, const Value& code_row) {
  const std::string code = code_of(code_row);
  if (code.empty() || text_of(read_json(conn, "ezformz_settings"), "coupons") != "app") return;
  ordered_json off = read_list(conn, "ezformz_coupons_off");
  bool added = false;
  // Links with a null or empty coupon id are passed over, as they name no coupon to switch off.
  for (const auto& r : conn.execute("SELECT form_id, coupon_id FROM ezformz_coupon_map WHERE code = ? "
                                    "AND COALESCE(coupon_id, '') <> '' ORDER BY form_id",
                                    {Value(code)})
                           .fetchall()) {
    // The pair is compared as a whole, so the same coupon id under two forms gives two entries.
    ordered_json pair = ordered_json::array({r[0].str(), r[1].str()});
    if (std::find(off.begin(), off.end(), pair) == off.end()) off.push_back(pair), added = true;
  }
  if (added) db::set_meta(conn, "ezformz_coupons_off", Value(json::dumps(off)));
}

void push_prices_everywhere(db::Connection&) { ++push_counts().woo_prices; }

void ezformz_push_prices(db::Connection&) { ++push_counts().ezformz_prices; }

}  // namespace kr::stores
