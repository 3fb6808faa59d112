// kr::stores, the store connection as far as the lot pages ask of it: the
// stores in use and the store a thread works on, a store's saved settings
// and whether it is connected, the key a store item is remembered by, the
// Testing service product testing charges go to, and the store's catalogue
// with its stock, read over the store's REST API.
//
// A store's settings live in the meta store as one JSON record under
// "woo_settings" for store 1 and "woo_settings:<id>" for any other; its
// consumer secret stays locked there and is unlocked only inside a call to
// the store. No error text of a call ever holds the key, the secret or an
// address carrying them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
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

// The fields of a store item this system names it by, whether it is a line
// of a store order or a record of store_products. `sku` is the item's SKU
// as the store sent it ("" for none); ids are 0 when absent.
struct StoreItem {
  std::string sku;
  int64_t product_id = 0;
  int64_t variation_id = 0;
  std::string name;
  bool sku_inherited = false;
};
// A store order's line (or any JSON record with those fields). A text SKU
// is taken as it is and a numeric one as its decimal text; ids are read
// when they are whole numbers (or texts of digits), else 0.
StoreItem item_of(const nlohmann::ordered_json& item);
// A record of store_products.
StoreItem item_of(const Map& item);

// Text compared the way store texts are: trimmed, in lower case.
std::string _norm(std::string_view v);

// How this system remembers a store item, one of three forms: "product:"
// and the variation id for a variation that goes by its parent's SKU;
// "sku:" and the normalised SKU when it has one; "product:" and the
// variation's, else the product's id; else "name:" and the normalised name
// (a product since deleted from the store).
std::string item_key(const StoreItem& item);

// Whether a name says it is a COA or testing charge: the whole word coa or
// coas, testing, lab test or lab tests, or certificate of analysis, in any
// letter case (words as Unicode sees them).
bool looks_like_testing(std::string_view name);

// The Catalog's Testing service product: of those there are, the first for
// sale, then the one whose SKU is TESTING, then by SKU. With none, one is
// added (SKU TESTING, else the first of TESTING-1, TESTING-1-1... no product
// holds in any letter case). The caller commits.
std::string testing_sku(db::Connection& conn);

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
