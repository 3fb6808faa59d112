// The store connection for the lot pages: the current store per thread,
// settings records, item matching and the catalogue over the REST API.
#include "stores/woo.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "db/db.h"
#include "secrets/secrets.h"
#include "stores/current.h"
#include "stores/internal/json_fields.h"
#include "stores/rest.h"

namespace kr::stores {

namespace {

using internal::text_of;

// The store set by the innermost open using_store of this thread; none
// (or 0) when no store was chosen.
thread_local std::optional<int64_t> current_store;

std::string blanked(std::string message, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (size_t at = message.find(s); at != std::string::npos; at = message.find(s, at))
      message.replace(at, s.size(), "\u2026");
  }
  return message;
}

Value value_of(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? Value() : Value::from_json(*it);
}

std::string norm(std::string_view v) { return text::lower(text::strip(v)); }

int64_t pages_of(const Answer& a) {
  const std::string pages = a.headers["X-WP-TotalPages"];
  if (pages.empty()) return 1;
  try {
    return std::stoll(pages);
  } catch (const std::exception&) {
    return 1;
  }
}

Map record(const nlohmann::ordered_json& item) {
  Map r;
  std::string regular = text_of(item, "regular_price");
  r.set("price", regular.empty() ? value_of(item, "price") : Value(regular));
  r.set("regular", value_of(item, "regular_price"));
  r.set("sale", value_of(item, "sale_price"));
  const std::string status = text_of(item, "status");
  r.set("status", Value(status.empty() ? std::string("publish") : status));
  auto ms = item.find("manage_stock");
  r.set("manage_stock", Value(ms != item.end() && ms->is_boolean() && ms->get<bool>()));
  r.set("stock", value_of(item, "stock_quantity"));
  return r;
}

}  // namespace

WooError::WooError(const std::string& message, const std::vector<std::string>& secrets)
    : kr::Error(blanked(message, secrets)) {}

std::vector<int64_t> store_ids(db::Connection& conn) {
  std::vector<int64_t> ids;
  try {
    for (const auto& r : conn.execute("SELECT id FROM woo_stores WHERE active = 1 ORDER BY id").fetchall())
      if (r[0].is_int()) ids.push_back(r[0].as_int());
  } catch (const db::DbError&) {
    ids.clear();
  }
  if (ids.empty()) ids.push_back(1);
  return ids;
}

int64_t default_store(db::Connection& conn) {
  try {
    auto r = conn.execute("SELECT id FROM woo_stores WHERE active = 1 ORDER BY id LIMIT 1").fetchone();
    if (r && (*r)[0].is_int()) return (*r)[0].as_int();
  } catch (const db::DbError&) {
  }
  return 1;
}

int64_t _sid(db::Connection& conn) {
  if (current_store && *current_store != 0) return *current_store;
  return default_store(conn);
}

std::optional<int64_t> current_raw() {
  if (current_store && *current_store != 0) return current_store;
  return std::nullopt;
}

bool scope_left_open() {
  const bool open = current_store.has_value();
  current_store.reset();
  return open;
}

UsingStore::UsingStore(int64_t store_id) : before_(current_store) { current_store = store_id; }
UsingStore::~UsingStore() { current_store = before_; }

std::string _mkey(db::Connection& conn, std::string_view name) {
  const int64_t sid = _sid(conn);
  return sid == 1 ? std::string(name) : std::string(name) + ":" + std::to_string(sid);
}

Map _meta(db::Connection& conn) {
  const Value raw = db::get_meta(conn, _mkey(conn, "woo_settings"));
  if (!raw.is_string() || raw.str().empty()) return {};
  auto parsed = json::parse(raw.str());
  if (!parsed || !parsed->is_object()) return {};
  return Value::from_json(*parsed).as_map();
}

bool connected(db::Connection& conn) {
  const Map s = _meta(conn);
  for (const char* f : {"url", "key", "secret"})
    if (!s.get(f).truthy()) return false;
  return true;
}

std::optional<int64_t> any_connected(db::Connection& conn) {
  for (int64_t id : store_ids(conn)) {
    auto in = using_store(id);
    if (connected(conn)) return id;
  }
  return std::nullopt;
}

std::string item_key(const Map& item) {
  auto id_of = [&](const char* f) -> int64_t {
    const Value v = item.get(f);
    return v.is_number() ? static_cast<int64_t>(v.as_real()) : 0;
  };
  const int64_t vid = id_of("variation_id"), pid = id_of("product_id");
  if (item.get("sku_inherited").truthy() && vid) return "product:" + std::to_string(vid);
  const std::string sku = item.get("sku").is_string() ? item.get("sku").str() : "";
  if (!text::strip(sku).empty()) return "sku:" + norm(sku);
  if (vid || pid) return "product:" + std::to_string(vid ? vid : pid);
  return "name:" + norm(item.get("name").is_string() ? item.get("name").str() : "");
}

std::optional<std::string> match_sku(db::Connection& conn, const Map& item) {
  const int64_t sid = _sid(conn);
  std::string key = item_key(item);
  const Value vid = item.get("variation_id");
  if (vid.is_number() && vid.as_real() != 0 && !item.get("sku_inherited").truthy()) {
    const std::string own = "product:" + std::to_string(static_cast<int64_t>(vid.as_real()));
    if (conn.execute("SELECT 1 FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(own)})
            .fetchone())
      key = own;
  }
  if (auto r = conn.execute("SELECT sku FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(key)})
                   .fetchone();
      r && !(*r)[0].is_none())
    return (*r)[0].str();
  const std::string sku = item.get("sku").is_string() ? text::strip(item.get("sku").str()) : "";
  if (sku.empty()) return std::nullopt;
  if (auto r = conn.execute("SELECT sku FROM products WHERE lower(sku) = lower(?) ORDER BY sku LIMIT 1", {Value(sku)})
                   .fetchone())
    return (*r)[0].str();
  return std::nullopt;
}

std::optional<std::string> store_unit(db::Connection& conn, std::string_view key,
                                      const std::optional<std::string>& old_key) {
  const int64_t sid = _sid(conn);
  auto row = conn.execute("SELECT unit FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(key)})
                 .fetchone();
  if (!row && old_key)
    row = conn.execute("SELECT unit FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(*old_key)})
              .fetchone();
  if (!row || (*row)[0].is_none() || (*row)[0].str().empty()) return std::nullopt;
  return (*row)[0].str();
}

std::optional<int64_t> item_kit(db::Connection& conn, const std::optional<std::string>& sku,
                                const std::optional<std::string>& unit) {
  const std::string u = unit.value_or("");
  if (u == "vial") return std::nullopt;
  if (!sku || sku->empty()) return std::nullopt;
  auto row =
      conn.execute("SELECT sell_unit, kit_size, product_type FROM products WHERE sku = ?", {Value(*sku)}).fetchone();
  if (!row || ((*row)[2].is_string() && (*row)[2].str() == "Testing service")) return std::nullopt;
  const Value size_v = (*row)[1];
  int64_t size = size_v.is_number() ? static_cast<int64_t>(size_v.as_real()) : 0;
  if (size == 0) size = 10;
  if (u == "kit") return size;
  const std::string sell = (*row)[0].is_string() ? (*row)[0].str() : "vial";
  if (sell == "kit") return size;
  return std::nullopt;
}

List store_products(const Map& s) {
  List out;
  for (int64_t page = 1; page <= MAX_PAGES; ++page) {
    const Answer products = _call(s, "GET", "products", {{"per_page", int64_t{100}}, {"page", page}});
    if (products.data.is_array()) {
      for (const auto& p : products.data) {
        if (!p.is_object()) continue;
        const Value pid = value_of(p, "id");
        if (text_of(p, "type") == "variable") {
          const std::string parent_sku = text_of(p, "sku");
          const std::string parent_name = text_of(p, "name");
          for (int64_t m = 1; m <= MAX_PAGES; ++m) {
            const Answer vars =
                _call(s, "GET", "products/" + pid.str() + "/variations", {{"per_page", int64_t{100}}, {"page", m}});
            if (vars.data.is_array())
              for (const auto& v : vars.data) {
                if (!v.is_object()) continue;
                Map r = record(v);
                const std::string sku = text::strip(text_of(v, "sku"));
                std::vector<std::string> options;
                if (auto a = v.find("attributes"); a != v.end() && a->is_array())
                  for (const auto& at : *a) {
                    const std::string o = at.is_object() ? text_of(at, "option") : "";
                    if (!o.empty()) options.push_back(o);
                  }
                const std::string label = text::join(options, " / ");
                const bool inherited = !sku.empty() && norm(sku) == norm(parent_sku);
                r.set("sku", Value(sku));
                r.set("name", Value(label.empty() ? parent_name : parent_name + " \u2014 " + label));
                r.set("product_id", pid);
                r.set("variation_id", value_of(v, "id"));
                r.set("sku_inherited", Value(inherited));
                r.set("old_key", inherited ? Value("sku:" + norm(sku)) : Value());
                out.push_back(Value(std::move(r)));
              }
            if (m >= pages_of(vars)) break;
          }
          continue;
        }
        Map r = record(p);
        r.set("sku", Value(text_of(p, "sku")));
        r.set("name", Value(text_of(p, "name")));
        r.set("product_id", pid);
        r.set("variation_id", Value());
        r.set("old_key", Value());
        out.push_back(Value(std::move(r)));
      }
    }
    if (page >= pages_of(products)) break;
  }
  for (auto& v : out) v.as_map().set("key", Value(item_key(v.as_map())));
  return out;
}

}  // namespace kr::stores
