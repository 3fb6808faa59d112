// Store items matched to Catalog products, saved per store.
#include "woo/items.h"

#include "calc/money/prices.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "vocab/vocab.h"

namespace kr::woo {

namespace {

// Matches store items to Catalog products and remembers the choices for the current store. Lasting
// matches are rows of woo_sku_map, found by the key line_key picks; choices for a single order sit
// in one JSON object in the store's meta, keyed by order id. match_sku puts them together: the
// one-order choice wins, then the saved match, then the item's own SKU, then the testing product.
// Apart from fix_testing_products, the writers leave the commit to their caller.
constexpr std::string_view ORDER_MATCHES = "woo_order_matches";

// Tells only that a row exists; its sku may still be null.
bool has_row(db::Connection& conn, int64_t sid, std::string_view key) {
  return conn.execute("SELECT 1 FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(key)})
      .fetchone()
      .has_value();
}

// Anything other than exactly "kit" or "vial" counts as no unit, so no other text reaches the
// table through remember.
std::optional<std::string> unit_value(const std::optional<std::string>& unit) {
  if (unit && (*unit == "kit" || *unit == "vial")) return unit;
  return std::nullopt;
}

std::optional<std::string> text_or_none(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  return std::nullopt;
}

// The store's one-order choices: an object keyed by order id; empty when
// absent or not a JSON object.
Json all_order_matches(db::Connection& conn) {
  const Value raw = db::get_meta(conn, stores::_mkey(conn, ORDER_MATCHES));
  if (raw.is_string() && !raw.str().empty())
    if (auto parsed = json::parse(raw.str()); parsed && parsed->is_object()) return *parsed;
  return Json::object();
}

}  // namespace

// A variation's own key is used only once a match has been saved under it. Variation 812 gives
// "product:812" when that row exists; otherwise, or when its SKU is inherited, the item's general
// key is used.
std::string line_key(db::Connection& conn, const stores::StoreItem& item) {
  if (item.variation_id && !item.sku_inherited) {
    const std::string own = "product:" + std::to_string(item.variation_id);
    if (has_row(conn, stores::_sid(conn), own)) return own;
  }
  return stores::item_key(item);
}

// No result means that nothing was chosen for the item; a Pick without a sku means that a choice
// was made but names no product. Callers must keep the two apart.
std::optional<Pick> _pick(const Json& overrides, db::Connection& conn, const stores::StoreItem& item) {
  if (!overrides.is_object() || overrides.empty()) return std::nullopt;
  auto entry = [&](const std::string& key) -> const Json* {
    auto it = overrides.find(key);
    // A null or empty entry is treated as absent, so the search goes on to the next key.
    return it != overrides.end() && json::truthy(*it) ? &*it : nullptr;
  };
  // Choices may have been stored under either key, so the general one is tried when line_key's has
  // no entry.
  const Json* e = entry(line_key(conn, item));
  if (!e) e = entry(stores::item_key(item));
  if (!e) return std::nullopt;
  Pick p;
  // An entry is either a list such as ["AB-10", "kit"], giving the sku and then the unit, or just
  // the sku as text. Parts that aren't text are left unset.
  if (e->is_array()) {
    if (!e->empty()) p.sku = text_or_none((*e)[0]);
    if (e->size() > 1) p.unit = text_or_none((*e)[1]);
  } else {
    p.sku = text_or_none(*e);
  }
  return p;
}

std::optional<std::string> match_sku(db::Connection& conn, const stores::StoreItem& item, bool testing,
                                     const Json& overrides) {
  // A choice for this order ends the search even when it names no product.
  if (auto pick = _pick(overrides, conn, item)) return pick->sku;
  const int64_t sid = stores::_sid(conn);
  // A saved row ends the search as well: a null sku in it means no match, and the item's own SKU
  // isn't tried.
  if (auto r = conn.execute("SELECT sku FROM woo_sku_map WHERE store_id = ? AND woo_key = ?",
                            {Value(sid), Value(line_key(conn, item))})
                   .fetchone())
    return (*r)[0].is_none() ? std::nullopt : std::optional<std::string>((*r)[0].str());
  const std::string sku = text::strip(item.sku);
  // The sku column compares without regard to ASCII letter case (NOCASE).
  if (!sku.empty())
    if (auto r = conn.execute("SELECT sku FROM products WHERE sku = ? ORDER BY sku LIMIT 1", {Value(sku)}).fetchone())
      return (*r)[0].str();
  // Last resort, by the item's name, and only when the caller asks for testing items.
  if (testing && stores::looks_like_testing(item.name)) return stores::testing_sku(conn);
  return std::nullopt;
}

void remember(db::Connection& conn, std::string_view key, std::string_view sku,
              const std::optional<std::string>& unit) {
  const auto u = unit_value(unit);
  // A row already held for the key is replaced whole, so remembering a match without a unit also
  // drops the unit saved before.
  conn.execute("INSERT OR REPLACE INTO woo_sku_map (store_id, woo_key, sku, unit) VALUES (?, ?, ?, ?)",
               {Value(stores::_sid(conn)), Value(key), Value(sku), u ? Value(*u) : Value()});
}

void forget_match(db::Connection& conn, std::string_view key) {
  conn.execute("DELETE FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(stores::_sid(conn)), Value(key)});
}

// With a valid unit the match is written whole, and made if missing. Without one only the unit is
// cleared: the saved sku stays, the one passed in goes unused, and no row is added.
void set_unit(db::Connection& conn, std::string_view key, std::string_view sku,
              const std::optional<std::string>& unit) {
  if (unit_value(unit)) return remember(conn, key, sku, unit);
  conn.execute("UPDATE woo_sku_map SET unit = NULL WHERE store_id = ? AND woo_key = ?",
               {Value(stores::_sid(conn)), Value(key)});
}

std::vector<SavedMatch> saved_matches(db::Connection& conn) {
  std::vector<SavedMatch> out;
  // The left join keeps a match whose sku is no longer in the Catalog; its product name then comes
  // out empty.
  for (const auto& r : conn.execute("SELECT m.woo_key, m.sku, m.unit, p.product_name FROM woo_sku_map m "
                                    "LEFT JOIN products p ON p.sku = m.sku WHERE m.store_id = ? ORDER BY m.woo_key",
                                    {Value(stores::_sid(conn))})
                           .fetchall()) {
    SavedMatch m{r[0].text_or_empty(), r[1].text_or_empty(), std::nullopt, r[3].text_or_empty()};
    if (!r[2].is_none()) m.unit = r[2].str();
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<std::string> store_unit(db::Connection& conn, std::string_view key,
                                      const std::optional<std::string>& old_key) {
  const int64_t sid = stores::_sid(conn);
  auto unit_of = [&](std::string_view k) {
    return conn.execute("SELECT unit FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(k)})
        .fetchone();
  };
  auto row = unit_of(key);
  // The old key is tried only when the first has no row at all. A row without a unit is an answer
  // in itself and gives none.
  if (!row && old_key) row = unit_of(*old_key);
  if (!row || (*row)[0].is_none() || (*row)[0].text_or_empty().empty()) return std::nullopt;
  return (*row)[0].str();
}

std::optional<int64_t> item_kit(db::Connection& conn, const std::optional<std::string>& sku,
                                const std::optional<std::string>& unit) {
  const calc::KitInfo kit = calc::kit_info(conn, sku ? Value(*sku) : Value());
  return calc::kit_for(kit.sell, kit.size, unit, true);
}

Json order_matches(db::Connection& conn, const Json& woo_id) {
  const Json all = all_order_matches(conn);
  auto it = all.find(id_key(woo_id));
  if (it == all.end() || !it->is_object()) return Json::object();
  return *it;
}

// Picks are merged into what the order already has: with a choice for one item saved, a pick for
// another leaves both, and a pick for the same item replaces it. Empty picks, or ones that aren't
// an object, remove the order's entry.
void set_order_matches(db::Connection& conn, const Json& woo_id, const Json& picks) {
  Json all = all_order_matches(conn);
  const std::string id = id_key(woo_id);
  if (picks.is_object() && !picks.empty()) {
    Json& entry = all[id];
    // Indexing makes a null entry when the order has none, so it is turned into an object before
    // keys are added.
    if (!entry.is_object()) entry = Json::object();
    for (const auto& [k, v] : picks.items()) entry[k] = v;
  } else {
    all.erase(id);
  }
  const std::string key = stores::_mkey(conn, ORDER_MATCHES);
  // When the last order's choices are gone, a null is stored instead of an empty object.
  db::set_meta(conn, key, all.empty() ? Value() : Value(json::dumps(all)));
}

// Runs once for the whole database, not per store, since the flag's key carries no store. Only
// vial products that have no lots, mention WooCommerce in their notes and have a testing-like name
// are changed; their skus are returned.
std::vector<std::string> fix_testing_products(db::Connection& conn) {
  constexpr std::string_view FLAG = "woo_fix_testing_products";
  if (!db::get_meta(conn, FLAG).is_none()) return {};
  std::vector<std::string> chosen;
  for (const auto& r : conn.execute("SELECT sku, product_name FROM products p WHERE product_type = 'Vial' "
                                    "AND notes LIKE '%WooCommerce%' "
                                    "AND NOT EXISTS (SELECT 1 FROM lots l WHERE l.sku = p.sku) ORDER BY sku")
                           .fetchall())
    if (stores::looks_like_testing(r[1].text_or_empty())) chosen.push_back(r[0].str());
  for (const auto& sku : chosen)
    conn.execute("UPDATE products SET product_type = ? WHERE sku = ?", {Value(vocab::TESTING), Value(sku)});
  // The flag is set even when nothing was chosen, and is committed together with the changes, so a
  // failure before the commit leaves the work to be done again.
  db::set_meta(conn, FLAG, Value(clock::now_iso()));
  conn.commit();
  return chosen;
}

}  // namespace kr::woo
