// Store prices here, the store items taken off sale, and the price plan
// and push.
#include "woo/prices.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "calc/money/prices.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/catalog_links.h"
#include "stores/current.h"
#include "stores/rest.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "woo/batches.h"
#include "woo/items.h"
#include "woo/json.h"
#include "woo/stock.h"

namespace kr::woo {

namespace {

// A stored figure as a number: none for none, "" and text that isn't one.
std::optional<double> price_number(const Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (v.is_number()) return v.as_real();
  if (v.is_string()) {
    auto d = num::parse_float(v.str());
    // Text can parse to infinity or NaN, which would spoil the rounding and comparisons done with
    // prices, so only finite values count.
    if (d && std::isfinite(*d)) return d;
  }
  return std::nullopt;
}

bool has_change(const List& changes, std::string_view word) {
  return std::any_of(changes.begin(), changes.end(), [&](const Value& c) { return c.is_text() && c.text() == word; });
}

// The hidden set kept as a sorted JSON array of its non-empty keys; no row
// when it is empty.
void save_hidden_set(db::Connection& conn, const std::set<std::string>& hidden) {
  nlohmann::ordered_json keys = nlohmann::ordered_json::array();
  for (const auto& k : hidden)
    if (!k.empty()) keys.push_back(k);
  db::set_meta(conn, stores::_mkey(conn, "woo_price_hidden"), keys.empty() ? Value() : Value(json::dumps(keys)));
}

}  // namespace

// Tries the store's price list first, then the Catalog. There a kit's own price wins only when the
// kit size matches; otherwise the retail price is multiplied. With retail 12.50 and a kit of 10
// priced at 99, a kit of 10 costs 99.00 and a kit of 5 costs 62.50.
std::pair<std::optional<double>, bool> price_here(db::Connection& conn, std::string_view sku,
                                                  std::optional<int64_t> kit, bool catalog) {
  const auto row =
      conn.execute("SELECT retail_price, not_for_sale FROM products WHERE sku = ?", {Value(sku)}).fetchone();
  if (!row) return {std::nullopt, false};
  const bool for_sale = !(*row)[1].truthy();
  if (!catalog) {
    if (auto list = stores::store_price_list(conn)) {
      const auto per_vial = calc::line_list_price(conn, Value(*list), Value(sku), kit);
      // Rounds after multiplying, so that fractions of a cent per vial are not lost: 3.333 times
      // 10 gives 33.33, where rounding first would give 33.30.
      if (per_vial) return {num::round(*per_vial * static_cast<double>(kit ? *kit : 1), 2), for_sale};
    }
  }
  const auto retail = price_number((*row)[0]);
  std::optional<double> price;
  if (!kit) {
    price = retail;
  } else {
    const calc::KitInfo info = calc::kit_info(conn, Value(sku));
    const auto kit_price = price_number(info.price);
    if (kit_price && info.size == *kit)
      price = kit_price;
    else if (retail)
      price = *retail * static_cast<double>(*kit);
  }
  if (price) price = num::round(*price, 2);
  return {price, for_sale};
}

std::set<std::string> _hidden(db::Connection& conn) {
  const Value text = db::get_meta(conn, stores::_mkey(conn, "woo_price_hidden"), Value("[]"));
  std::set<std::string> out;
  if (!text.is_string()) return out;
  auto j = json::parse(text.str());
  if (!j || !j->is_array()) return out;
  for (const auto& k : *j) {
    // One entry that isn't text voids the whole set, including the keys already read.
    if (!k.is_string()) return {};
    out.insert(k.get<std::string>());
  }
  return out;
}

std::optional<double> _cents(const Value& v) {
  // No price and a price of 0 stay apart: empty text gives none, while "0" gives 0.00.
  if (v.is_none() || (v.is_string() && v.str().empty())) return std::nullopt;
  auto d = price_number(v);
  if (!d) return std::nullopt;
  return num::round(*d, 2);
}

List price_plan(db::Connection& conn, const std::optional<Map>& s, const std::optional<List>& products) {
  // An empty settings map counts as not given, so the current store's own settings are used.
  const Map settings = s && !s->empty() ? *s : stores::_meta(conn);
  const std::set<std::string> hidden = _hidden(conn);
  const List items = products ? *products : stores::store_products(settings);
  const std::set<std::string> shared = _shared_sku(items);
  // Store items share SKUs: one plan asks each SKU's price and way of
  // selling once.
  std::map<std::pair<std::string, int64_t>, std::pair<std::optional<double>, bool>> prices;
  std::map<std::string, std::string> sells;
  auto sold_as = [&](const std::string& k) {
    // try_emplace reports whether the key is new, so kit_info runs once per SKU even when its
    // answer is empty.
    auto [it, fresh] = sells.try_emplace(k);
    if (fresh) it->second = calc::kit_info(conn, Value(k)).sell;
    return it->second;
  };

  List rows;
  rows.reserve(items.size());
  for (const auto& v : items) {
    if (!v.is_map()) continue;
    const Map& p = v.as_map();
    const std::string key = p.get("key").text_or_empty();
    const bool is_shared = shared.count(key) > 0;
    const Value old = p.get("old_key");
    const auto sku = match_sku(conn, stores::item_of(p));
    std::optional<std::string> unit_set;
    std::optional<int64_t> kit;
    std::optional<double> here;
    bool for_sale = false;
    if (sku) {
      unit_set = store_unit(conn, key, is_shared || old.is_none() ? std::nullopt : std::optional(old.text_or_empty()));
      kit = item_kit(conn, sku, unit_set);
      // In the cache key 0 stands for no kit, so the single vial and each kit size of a SKU are
      // priced separately.
      auto [it, fresh] = prices.try_emplace({*sku, kit.value_or(0)});
      if (fresh) it->second = price_here(conn, *sku, kit);
      std::tie(here, for_sale) = it->second;
    }
    const auto store = _cents(p.get("regular"));
    std::string status = p.get("status").text_or_empty();
    if (status.empty()) status = "publish";
    // The item may have been taken off sale under its earlier key, so both keys are looked up.
    const bool was_hidden = hidden.count(key) > 0 || (old.truthy() && hidden.count(old.text_or_empty()) > 0);

    List changes;
    std::string action;
    if (!sku) {
      action = "no_match";
    } else if (!unit_set && (sold_as(*sku) != "vial" || is_shared)) {
      action = "needs_unit";
    } else {
      // An item goes back on sale only if this system took it off. One that was made draft or
      // private in the store itself is left as it is.
      if (!for_sale && status == "publish")
        changes.push_back(Value("hide"));
      else if (for_sale && was_hidden && (status == "draft" || status == "private"))
        changes.push_back(Value("show"));
      // Both prices are already in cents, so half a cent separates a real difference from
      // floating-point noise: 19.99 against 20.00 is a change. A missing store price is a change
      // too, but an item not for sale here never gets one.
      if (for_sale && here && (!store || std::fabs(*store - *here) >= 0.005)) changes.push_back(Value("price"));
      action = !changes.empty() ? "update" : (for_sale && !here ? "no_price" : "same");
    }

    // The row starts as a copy of the store item, and "sku" is then replaced by the matched SKU.
    // The store's own SKU therefore has to be taken from `p`, not from `row`.
    Map row = p;
    row.set("sku", sku ? Value(*sku) : Value());
    row.set("kit", kit ? Value(*kit) : Value());
    row.set("here", here ? Value(*here) : Value());
    row.set("store", store ? Value(*store) : Value());
    const auto sale = _cents(p.get("sale"));
    row.set("sale", sale ? Value(*sale) : Value());
    row.set("action", Value(action));
    row.set("changes", Value(std::move(changes)));
    row.set("store_sku", p.get("sku"));
    row.set("unit_set", unit_set ? Value(*unit_set) : Value());
    rows.push_back(Value(std::move(row)));
  }
  return rows;
}

Map _price_body(const Map& row) {
  Map body{{"id", Value::from_json(batch_id(row))}};
  const Value cv = row.get("changes");
  const List changes = cv.is_list() ? cv.as_list() : List{};
  if (has_change(changes, "price")) {
    const Value here = row.get("here");
    // The WooCommerce API takes prices as text, so 12.5 is sent as "12.50".
    if (here.is_number()) body.set("regular_price", Value(num::fixed(here.as_real(), 2)));
  }
  // Products go to draft and variations to private. The plan accepts either status when it decides
  // whether an item can be shown again.
  if (has_change(changes, "hide"))
    body.set("status", Value(row.get("variation_id").is_none() ? "draft" : "private"));
  else if (has_change(changes, "show"))
    body.set("status", Value("publish"));
  return body;
}

Map push_prices(db::Connection& conn, const std::optional<Map>& s, const std::optional<List>& products) {
  const Map settings = s && !s->empty() ? *s : stores::_meta(conn);
  Map result{{"at", Value(clock::now_iso())}, {"updated", Value(List{})}, {"rows", Value(List{})}, {"error", Value()}};
  // Taken before the hidden set is read and the plan made, so two pushes can't start from the same
  // set and overwrite each other's changes.
  std::lock_guard<std::mutex> hold(stores::_price_lock());
  std::set<std::string> hidden = _hidden(conn);
  List updated;
  try {
    const List plan = price_plan(conn, settings, products);
    std::vector<std::string> refused;
    // Applies an accepted row to the hidden set in memory; the set is stored by the step after
    // each batch, or by the error path.
    auto accepted = [&](const Map& r) {
      const Value cv = r.get("changes");
      const List changes = cv.is_list() ? cv.as_list() : List{};
      const std::string key = r.get("key").text_or_empty();
      const Value old = r.get("old_key");
      if (has_change(changes, "hide")) {
        // Moves the entry from the old key to the current one. Erasing comes first so that the key
        // survives when both are the same.
        if (!old.is_none()) hidden.erase(old.text_or_empty());
        hidden.insert(key);
      } else if (has_change(changes, "show")) {
        hidden.erase(key);
        if (!old.is_none()) hidden.erase(old.text_or_empty());
      }
      updated.push_back(r.get("name"));
    };
    send_batches(
        settings, plan, [](const Map& r) { return Value(_price_body(r)).to_json(); }, accepted, refused,
        [&] {
          // Committed batch by batch, because the store has already changed. If this were lost, a
          // later plan would not know that these items may be put back on sale.
          save_hidden_set(conn, hidden);
          conn.commit();
        });
    if (!refused.empty()) result.set("error", Value(refusal_summary(refused)));
    result.set("rows", Value(project(plan, PRICE_FIELDS)));
  } catch (const stores::WooError& e) {
    result.set("error", Value(std::string(e.what())));
    // Keeps the changes accepted before the store failed.
    save_hidden_set(conn, hidden);
  }
  // Set after the try block, so that a push cut short by a store error still reports the items
  // updated before it.
  result.set("updated", Value(std::move(updated)));
  keep_result(conn, "woo_prices", result);
  return result;
}

std::optional<Map> last_prices(db::Connection& conn) { return kept_result(conn, "woo_prices"); }

void prices_confirmed(db::Connection& conn) {
  stores::edit_record(conn, [](Map& r) {
    r.set("prices_ok", Value(clock::now_iso()));
    return true;
  });
  conn.commit();
}

}  // namespace kr::woo
