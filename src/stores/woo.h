// kr::stores, the store connection as far as the lot pages ask of it: the
// stores in use and the store a thread works on, a store's saved settings
// and whether it is connected, how a store item maps to a product here
// (its SKU, whether one of it is a kit), and the store's catalogue with its
// stock, read over the store's REST API.
//
// A store's settings live in the meta store as one JSON record under
// "woo_settings" for store 1 and "woo_settings:<id>" for any other; its
// consumer secret stays locked there and is unlocked only inside a call to
// the store. No error text of a call ever holds the key, the secret or an
// address carrying them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// Why a store can't be reached or refused, in words for the owner. Any of
// `secrets` found in the message is blanked out before it is kept.
class WooError : public kr::Error {
 public:
  explicit WooError(const std::string& message, const std::vector<std::string>& secrets = {});
};

// ---- the stores and the store being worked on ----

// The stores in use (active), lowest id first; [1] when none is listed
// (also when the table can't be read).
std::vector<int64_t> store_ids(db::Connection& conn);
// The first store in use; 1 when none.
int64_t default_store(db::Connection& conn);
// The store this thread works on: the innermost using_store, else the
// first store in use.
int64_t _sid(db::Connection& conn);

// While it lives, this thread works on `store_id` (0: the first store in
// use); the thread's earlier store comes back when it goes, also when it
// goes by an error. Scopes nest; other threads are never affected.
class UsingStore {
 public:
  explicit UsingStore(int64_t store_id);
  ~UsingStore();
  UsingStore(const UsingStore&) = delete;
  UsingStore& operator=(const UsingStore&) = delete;

 private:
  std::optional<int64_t> before_;
};
[[nodiscard]] inline UsingStore using_store(int64_t store_id) { return UsingStore(store_id); }

// The meta key of the setting `name` for the store being worked on: the
// plain name for store 1, "name:<id>" for any other.
std::string _mkey(db::Connection& conn, std::string_view name);
// The store's raw settings record; empty when none is saved or it isn't JSON.
Map _meta(db::Connection& conn);
// Address, key and secret are saved for the store being worked on.
bool connected(db::Connection& conn);
// The first store in use that is connected, or none.
std::optional<int64_t> any_connected(db::Connection& conn);

// ---- store items ----

// How this system remembers a store item (a record of store_products or an
// order line: sku, product_id, variation_id, sku_inherited, name).
std::string item_key(const Map& item);
// The SKU here for a store item: the match saved for it in the current
// store, else the product whose SKU equals the item's in any letter case
// (as the Catalog spells it); none when neither. Reads only.
std::optional<std::string> match_sku(db::Connection& conn, const Map& item);
// "kit", "vial" or none: how the store item is set for the current store
// (its own row, else the row of `old_key` when it has none).
std::optional<std::string> store_unit(db::Connection& conn, std::string_view key,
                                      const std::optional<std::string>& old_key = std::nullopt);
// The vials in one of the store item when it is a kit: unit "kit" gives the
// product's kit size (10 when it has none); "vial" gives none; anything
// else follows how the product is sold here. None for an unknown SKU and a
// testing service.
std::optional<int64_t> item_kit(db::Connection& conn, const std::optional<std::string>& sku,
                                const std::optional<std::string>& unit);

// ---- the store's catalogue ----

// Pages of 100 read at most, for the products and for each product's variations.
inline constexpr int MAX_PAGES = 20;

// Every product of the store `s` (a settings record, as _meta gives it) and
// every variation of a variable product, in the store's order, as records
// {key, sku, name, product_id, variation_id, sku_inherited, old_key, price,
// regular, sale, status, manage_stock, stock}. Throws WooError when the
// store isn't connected, can't be reached or refuses. Waits on the network:
// a request lets go of its reads first.
List store_products(const Map& s);

}  // namespace kr::stores
