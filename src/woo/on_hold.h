// kr::woo, the store orders a store holds for payment that are not brought
// in here: remembered with their items until the store moves them on, so
// the stock figure sent to the store counts their vials as taken.
#pragma once

#include <string>
#include <vector>

#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

// Days an entry is kept after a check last saw its order on hold.
inline constexpr int ON_HOLD_DAYS = 30;

// The current store's remembered orders: store order id (as text) to
// {at, number, items}; an empty object when none is kept or the kept text
// isn't JSON.
Json on_hold(db::Connection& conn);

// Remembers store order `w` (at today, its number, its items with exactly
// sku, product_id, variation_id, quantity and name) when it is on hold,
// on-hold isn't among `wanted`, it has no record here and it was created on
// or after `start`; otherwise lets it go. Entries last seen before today
// less ON_HOLD_DAYS go too. Writes the store's woo_on_hold key only when
// something changed, and removes it when nothing is left. The caller
// commits.
void _note_on_hold(db::Connection& conn, const Json& w, const std::vector<std::string>& wanted,
                   const std::string& start);

}  // namespace kr::woo
