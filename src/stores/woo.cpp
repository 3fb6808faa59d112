// The store connection for the lot pages: the current store per thread,
// settings records, store item keys, the Testing service product and the
// catalogue over the REST API.
#include "stores/woo.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/re.h"
#include "core/text.h"
#include "core/url.h"
#include "db/db.h"
#include "secrets/secrets.h"
#include "stores/current.h"
#include "stores/internal/json_fields.h"
#include "stores/rest.h"
#include "vocab/vocab.h"

namespace kr::stores {

namespace {

using internal::text_of;

// The store set by the innermost open using_store of this thread; none
// (or 0) when no store was chosen.
thread_local std::optional<int64_t> current_store;

// Replaces every occurrence of each secret with an ellipsis.
std::string blanked(std::string message, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    // An empty string is found at every position, so searching for one would never end.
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

// A missing or unreadable page count reads as 1, which makes the paging loops stop after the page
// they are on.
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
  // The regular price goes before the current one: with regular "20.00" and sale "15.00" the price
  // is "20.00". Only an item without a regular price takes its "price" field.
  std::string regular = text_of(item, "regular_price");
  r.set("price", regular.empty() ? value_of(item, "price") : Value(regular));
  r.set("regular", value_of(item, "regular_price"));
  r.set("sale", value_of(item, "sale_price"));
  const std::string status = text_of(item, "status");
  r.set("status", Value(status.empty() ? std::string("publish") : status));
  auto ms = item.find("manage_stock");
  // Only a JSON true counts. WooCommerce can send the text "parent" for a variation whose stock is
  // kept on the product, and that reads as false.
  r.set("manage_stock", Value(ms != item.end() && ms->is_boolean() && ms->get<bool>()));
  r.set("stock", value_of(item, "stock_quantity"));
  return r;
}

}  // namespace

// The secrets are blanked before the base class gets the message, so whoever catches or logs the
// error sees only the blanked text.
WooError::WooError(const std::string& message, const std::vector<std::string>& secrets)
    : kr::Error(blanked(message, secrets)) {}

std::vector<int64_t> store_ids(db::Connection& conn) {
  std::vector<int64_t> ids;
  try {
    for (const auto& r : conn.execute("SELECT id FROM woo_stores WHERE active = 1 ORDER BY id").fetchall())
      if (r[0].is_int()) ids.push_back(r[0].as_int());
  } catch (const db::DbError&) {
    // Ids read before a failure are dropped, so the answer is either the full list or the fallback
    // to store 1, never a part.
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

// A scope opened with 0 behaves like no scope, and the lowest active store is used.
int64_t _sid(db::Connection& conn) {
  if (current_store && *current_store != 0) return *current_store;
  return default_store(conn);
}

std::optional<int64_t> current_raw() {
  if (current_store && *current_store != 0) return current_store;
  return std::nullopt;
}

// Reports whether a scope was still set on this thread and clears it, so the next work on the
// thread starts with no store chosen. A scope holding 0 counts as open too.
bool scope_left_open() {
  const bool open = current_store.has_value();
  current_store.reset();
  return open;
}

// The earlier store is remembered before the new one is set, so scopes nest: opening 2 inside 1
// returns to 1 when the inner one ends. They must end in reverse order, on the thread that opened
// them.
UsingStore::UsingStore(int64_t store_id) : before_(current_store) { current_store = store_id; }
UsingStore::~UsingStore() { current_store = before_; }

// Store 1 keeps the plain name and any other store gets its id behind it, as in "woo_settings:3".
std::string _mkey(db::Connection& conn, std::string_view name) {
  const int64_t sid = _sid(conn);
  return sid == 1 ? std::string(name) : std::string(name) + ":" + std::to_string(sid);
}

Map _meta(db::Connection& conn) {
  const Value raw = db::get_meta(conn, _mkey(conn, "woo_settings"));
  // No record, text that can't be parsed and JSON that isn't an object all read as an empty
  // record, and so as a store that is not connected.
  if (!raw.is_string() || raw.str().empty()) return {};
  auto parsed = json::parse(raw.str());
  if (!parsed || !parsed->is_object()) return {};
  return Value::from_json(*parsed).as_map();
}

// Checks only that the three entries are filled in; it neither calls the store nor unlocks the
// secret.
bool connected(db::Connection& conn) {
  const Map s = _meta(conn);
  for (const char* f : {"url", "key", "secret"})
    if (!s.get(f).truthy()) return false;
  return true;
}

std::optional<int64_t> any_connected(db::Connection& conn) {
  for (int64_t id : store_ids(conn)) {
    // The scope ends with each turn, also on the return, so the caller gets an id but must open
    // its own scope to work on that store.
    auto in = using_store(id);
    if (connected(conn)) return id;
  }
  return std::nullopt;
}

namespace {

// A whole-number id from a JSON value; 0 for anything else.
int64_t id_of(const nlohmann::ordered_json& j) {
  auto t = json::id_text(j);
  if (!t) return 0;
  try {
    // A number too large for 64 bits ends as 0, which item_key treats as having no id.
    return std::stoll(*t);
  } catch (const std::exception&) {
    return 0;
  }
}

int64_t id_of(const Value& v) { return v.is_none() ? 0 : id_of(v.to_json()); }

std::string sku_text(const nlohmann::ordered_json& j) {
  if (j.is_string()) return j.get<std::string>();
  // A store item key sent as the number 12345 becomes the text "12345".
  if (j.is_number()) return json::dumps(j);
  return {};
}

}  // namespace

StoreItem item_of(const nlohmann::ordered_json& item) {
  StoreItem out;
  if (!item.is_object()) return out;
  if (auto it = item.find("sku"); it != item.end()) out.sku = sku_text(*it);
  if (auto it = item.find("product_id"); it != item.end()) out.product_id = id_of(*it);
  if (auto it = item.find("variation_id"); it != item.end()) out.variation_id = id_of(*it);
  out.name = text_of(item, "name");
  if (auto it = item.find("sku_inherited"); it != item.end()) out.sku_inherited = json::truthy(*it);
  return out;
}

// Must read the fields as the JSON form above does, since both feed item_key and one item has to
// get one key.
StoreItem item_of(const Map& item) {
  StoreItem out;
  const Value sku = item.get("sku");
  if (sku.is_string())
    out.sku = sku.str();
  else if (sku.is_number() && !sku.is_bool())
    out.sku = json::dumps(sku.to_json());
  out.product_id = id_of(item.get("product_id"));
  out.variation_id = id_of(item.get("variation_id"));
  const Value name = item.get("name");
  out.name = name.is_string() ? name.str() : "";
  out.sku_inherited = item.get("sku_inherited").truthy();
  return out;
}

std::string _norm(std::string_view v) { return text::lower(text::strip(v)); }

// Tries the most reliable identity first. A variation 57 that inherited its sku gives
// "product:57", because its siblings share that sku; otherwise " Abc " gives "sku:abc". Without a
// sku the variation id is used, then the product id, and last the name. A change in this order
// changes the keys of items already known.
std::string item_key(const StoreItem& item) {
  if (item.sku_inherited && item.variation_id) return "product:" + std::to_string(item.variation_id);
  if (!text::strip(item.sku).empty()) return "sku:" + _norm(item.sku);
  if (const int64_t id = item.variation_id ? item.variation_id : item.product_id)
    return "product:" + std::to_string(id);
  return "name:" + _norm(item.name);
}

bool looks_like_testing(std::string_view name) {
  // The word boundaries let "COA" and "COAs" match but not "coast". The pattern is built once, on
  // the first call.
  static const re::Pattern testing(R"(\bcoas?\b|\btesting\b|\blab tests?\b|\bcertificate of analysis\b)",
                                   re::IGNORECASE);
  return testing.contains(name);
}

std::string testing_sku(db::Connection& conn) {
  // Among several Testing products, those for sale come first, then the one with sku TESTING, then
  // the lowest sku.
  const Value found = conn.execute(
                              "SELECT sku FROM products WHERE product_type = ? "
                              "ORDER BY not_for_sale, sku = 'TESTING' DESC, sku LIMIT 1",
                              {Value(vocab::TESTING)})
                          .scalar();
  if (found.is_string()) return found.str();
  // Taken skus are compared without letter case, and each clash adds another ending: TESTING,
  // TESTING-1, TESTING-1-1.
  std::string sku = "TESTING";
  while (conn.execute("SELECT 1 FROM products WHERE sku = ? COLLATE NOCASE", {Value(sku)}).fetchone()) sku += "-1";
  db::insert(conn, "products",
             Map{{"sku", Value(sku)},
                 {"product_name", Value("Testing service")},
                 {"product_type", Value(vocab::TESTING)},
                 {"notes", Value("Made for custom COA / testing charges from WooCommerce")}});
  return sku;
}

// Reads the catalogue page by page and gives one entry per sellable item: a simple product, or
// each variation of a variable one. An error from any call ends the whole read, so a partial list
// is never returned.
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
                // WooCommerce reports the parent's sku for a variation that has none of its own,
                // so an equal sku is taken as inherited. With parent "ABC" and variation 57 sent
                // as "abc", the key is "product:57" and old_key is "sku:abc".
                const bool inherited = !sku.empty() && _norm(sku) == _norm(parent_sku);
                r.set("sku", Value(sku));
                r.set("name", Value(label.empty() ? parent_name : parent_name + " \u2014 " + label));
                r.set("product_id", pid);
                r.set("variation_id", value_of(v, "id"));
                r.set("sku_inherited", Value(inherited));
                r.set("old_key", inherited ? Value("sku:" + _norm(sku)) : Value());
                out.push_back(Value(std::move(r)));
              }
            if (m >= pages_of(vars)) break;
          }
          // The variable product itself gets no entry; its variations stand for it.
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
  // Keys are made last because item_key needs the finished entry. Simple products have no
  // sku_inherited entry, which reads as false, and their null variation_id reads as 0.
  for (auto& v : out) v.as_map().set("key", Value(item_key(item_of(v.as_map()))));
  return out;
}

}  // namespace kr::stores
