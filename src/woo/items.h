// kr::woo, store items matched to Catalog products: the key an order line
// goes by, the owner's saved matches per store (table woo_sku_map), the
// choices made for one store order only (meta woo_order_matches), the SKU
// a store item stands for here and the vials in one of it.
//
// Every read and write is the calling thread's current store's
// (stores::using_store). Nothing here commits but fix_testing_products.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "stores/woo.h"
#include "woo/json.h"

namespace kr::woo {

// One choice of a Catalog product for a store item: its SKU and the unit
// ("kit", "vial", or none: as the product is sold here).
struct Pick {
  std::optional<std::string> sku;
  std::optional<std::string> unit;
};

// The key a store order's line goes by: a variation's own saved row
// ("product:" and its id) when the current store has one and the line isn't
// marked as going by its parent's SKU; else stores::item_key.
std::string line_key(db::Connection& conn, const stores::StoreItem& item);

// The line's choice for this one order: in `overrides` (an object of store
// item key to [SKU, unit], as order_matches gives it; null counts as
// empty), the entry under its line key, else under its item key; none when
// both are missing or empty.
std::optional<Pick> _pick(const Json& overrides, db::Connection& conn, const stores::StoreItem& item);

// The Catalog SKU a store item stands for, the first that answers of: the
// one-order choice; the current store's saved match under its line key (as
// saved); the product whose SKU equals the item's trimmed SKU in any letter
// case (as the Catalog spells it); with `testing`, the Testing service
// product for a name that looks like testing (made when there is none; the
// caller commits). None when nothing answers.
std::optional<std::string> match_sku(db::Connection& conn, const stores::StoreItem& item, bool testing = false,
                                     const Json& overrides = Json());

// The current store's saved match for `key` becomes (sku, unit); a unit
// other than "kit" or "vial" is saved as empty. The caller commits.
void remember(db::Connection& conn, std::string_view key, std::string_view sku,
              const std::optional<std::string>& unit = std::nullopt);
// Removes the current store's saved match for `key`. The caller commits.
void forget_match(db::Connection& conn, std::string_view key);
// "kit" or "vial": remember(key, sku, unit). Anything else ("As sold
// here"): the saved match's unit is emptied, its SKU stays, and no match is
// made where there is none. The caller commits.
void set_unit(db::Connection& conn, std::string_view key, std::string_view sku, const std::optional<std::string>& unit);

struct SavedMatch {
  std::string woo_key, sku;
  std::optional<std::string> unit;
  std::string product_name;  // "" when the Catalog has no such SKU
};
// The current store's saved matches, by key. Reads only.
std::vector<SavedMatch> saved_matches(db::Connection& conn);

// "kit", "vial" or none: the unit of the current store's saved match under
// `key`, or, when there is no match under it, under `old_key` (the key the
// item went by before it had one of its own). A match with an empty unit
// answers none and old_key is then not asked.
std::optional<std::string> store_unit(db::Connection& conn, std::string_view key,
                                      const std::optional<std::string>& old_key = std::nullopt);

// The vials in one of the store item when one of it is a kit, else none:
// unit "kit" gives the product's kit size (10 when it gives none), even for
// a product sold here as vials, since the store says so; "vial" gives
// none; anything else follows the product's sell unit.
std::optional<int64_t> item_kit(db::Connection& conn, const std::optional<std::string>& sku,
                                const std::optional<std::string>& unit);

// The choices made for store order `woo_id` alone: an object of store item
// key to [SKU, unit]; empty when none (or the stored value isn't JSON).
Json order_matches(db::Connection& conn, const Json& woo_id);
// Merges `picks` (an object as above) into the order's choices key by key;
// null or empty picks remove the order's choices. The meta row goes when no
// order of the store has any left. The caller commits.
void set_order_matches(db::Connection& conn, const Json& woo_id, const Json& picks);

// Once per database: the vial products an earlier store import made for
// testing charges (notes mentioning WooCommerce, no lot at all, a name that
// looks like testing) become Testing service products. Commits with its
// flag (meta woo_fix_testing_products); the SKUs changed, empty once done.
std::vector<std::string> fix_testing_products(db::Connection& conn);

}  // namespace kr::woo
