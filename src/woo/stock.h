// kr::woo, the stock a store may show: what the business's own Available
// lots hold for sale less what orders here wait for, plus what is left to
// pre-sell; the vials the stores have already taken for orders not yet in
// here; and the plan and push that set each store item's count.
//
// Everything works on the store this thread works on (stores::using_store).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace kr::woo {

// ---- the stock a store may sell ----

// A whole number of vials, 0 or more, that `sku` may sell through `store`
// (none: the store being worked on; calc::ANY_STORE: lots under no store
// only); none while a pre-sale lot of it is open (no limit for now).
// Reads only.
std::optional<int64_t> available_here(db::Connection& conn, std::string_view sku,
                                      std::optional<int64_t> store = std::nullopt);

// The store order statuses whose waiting orders hold stock.
inline constexpr std::array<std::string_view, 3> WAITING_COUNTS{"processing", "on-hold", "completed"};

// Stock the stores took for orders that haven't come in here: SKU to vials
// (kits multiplied out), and the orders with a line that can't be counted
// (a fractional quantity, or a product not matched).
struct Taken {
  std::map<std::string, double> vials;
  int64_t uncounted = 0;
};

// Taken summed over every store in use; `max_days` leaves out waiting orders
// created longer ago than that (never the On-hold memory). The store worked
// on before is current again afterwards, also after an error. May add the
// Testing service product (a testing line); commits nothing.
Taken waiting_stock(db::Connection& conn, std::optional<int64_t> max_days = std::nullopt);
// The same for the store being worked on alone.
Taken _waiting_stock_here(db::Connection& conn, std::optional<int64_t> max_days = std::nullopt);

// The keys of the variations in `products` (store_products records) that
// show their parent's SKU beside another variation of that parent doing the
// same, so neither may be sent anything until its unit is set.
std::set<std::string> _shared_sku(const List& products);

// SKU to vials in EZFormz orders waiting here that the store's count must
// leave out. Set by the program at start; unset, it answers nothing.
std::function<std::map<std::string, double>(db::Connection&)>& held_for_store_hook();

// ---- the stock plan and push ----

// The fields of a plan row kept wherever a plan is stored.
inline constexpr std::array<std::string_view, 10> STOCK_FIELDS{"name",   "store_sku", "sku", "here",     "store",
                                                               "action", "key",       "kit", "unit_set", "waiting"};

// One row per store item of `products` (read from the store `s` when not
// given; an empty list is a store with no items), in order: the item's own
// fields with sku, here, store, action, store_sku, kit, unit_set and
// waiting set. `s` absent or empty: the saved record. action is one of
// no_match, needs_unit, no_lots, not_tracked, presale_open, same, update.
// Reads only; throws stores::WooError when the store can't be read.
List stock_plan(db::Connection& conn, const std::optional<Map>& s = std::nullopt,
                const std::optional<List>& products = std::nullopt);

// The refusals in a batch answer: item id (as text) to the store's reason.
// Never fails.
std::map<std::string, std::string> _batch_errors(const Value& answer);

// Sends the "update" rows of a fresh plan in batches of 100 and keeps the
// result {at, updated, rows, error} under the store's woo_stock key;
// commits. A store error ends it with its text in `error`; other errors
// store nothing and reach the caller.
Map push_stock(db::Connection& conn, const std::optional<Map>& s = std::nullopt,
               const std::optional<List>& products = std::nullopt);

// The result last kept for the store being worked on; none when none is
// kept or it doesn't read as a JSON object.
std::optional<Map> last_stock(db::Connection& conn);

}  // namespace kr::woo
