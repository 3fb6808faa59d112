// kr::woo, the prices a store shows when this system sets them: the price
// of one store item here and whether it is for sale here, the store items
// this system took off sale (meta woo_price_hidden), and the price plan and
// push that set prices and take items off sale or back on.
//
// Everything works on the store this thread works on (stores::using_store).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/value.h"
#include "db/connection.h"

namespace kr::woo {

// The price of one store item of `sku` here, to the cent, or none; and
// whether the product is for sale here. `kit`: the vials in one store item
// when it is a kit, none for one vial. The store's price list counts
// unless `catalog`. (none, false) for a SKU not in the Catalog. Reads only.
std::pair<std::optional<double>, bool> price_here(db::Connection& conn, std::string_view sku,
                                                  std::optional<int64_t> kit = std::nullopt, bool catalog = false);

// The keys of the store items this system took off sale; empty when none is
// kept or the kept value isn't a JSON array of texts.
std::set<std::string> _hidden(db::Connection& conn);

// A store's price (text, number or none) as money rounded to the cent;
// none for none, "" and anything that doesn't read as a number.
std::optional<double> _cents(const Value& v);

// The fields of a price plan row kept wherever a plan is stored.
inline constexpr std::array<std::string_view, 10> PRICE_FIELDS{"name",  "store_sku", "sku",    "kit",     "here",
                                                               "store", "sale",      "action", "changes", "unit_set"};

// One row per store item of `products` (read from the store `s` when not
// given), in order: the item's own fields with sku, kit, here, store, sale,
// action, changes, store_sku and unit_set set. action is one of update,
// same, no_price, no_match, needs_unit; changes lists "hide" or "show",
// then "price". Reads only; throws stores::WooError when the store can't
// be read.
List price_plan(db::Connection& conn, const std::optional<Map>& s = std::nullopt,
                const std::optional<List>& products = std::nullopt);

// The batch item for a plan row: id, then regular_price and status as its
// changes ask.
Map _price_body(const Map& row);

// Plans afresh and sends the "update" rows in batches of 100, one push at a
// time across every store (stores::_price_lock()); keeps the store items
// taken off sale after every batch and the result {at, updated, rows,
// error} under the store's woo_prices key; commits. A store error ends it
// with its text in `error`; other errors store no result.
Map push_prices(db::Connection& conn, const std::optional<Map>& s = std::nullopt,
                const std::optional<List>& products = std::nullopt);

// The result last kept for the store being worked on; none when none is
// kept or it doesn't read as a JSON object.
std::optional<Map> last_prices(db::Connection& conn);

// The owner's push went through: prices_ok becomes now on the store's
// record, committed.
void prices_confirmed(db::Connection& conn);

}  // namespace kr::woo
