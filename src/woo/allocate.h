// kr::woo, the lots one line of a store or form order takes by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace kr::woo {

// The lot scope a form order may take lots from by itself, and count as
// stock: calc::ANY_STORE when more than one store is in use (a form is no
// store), else none (every lot).
std::optional<int64_t> forms_scope(db::Connection& conn);

// (lot id, vials) pairs in the order the lots are taken; the one pair
// (none, the whole quantity) when no lot is chosen.
using Allocation = std::vector<std::pair<std::optional<std::string>, double>>;

// How one line of `qty` vials of `sku` spreads over lots, following the lot
// choice in Settings: under "manual" no lot; else the sellable lots with
// vials available that pick themselves (not Reserved), in the choice's
// order, with `first` (any letter case) taken first while it qualifies.
// The last lot taken carries any shortfall. `store` (a store id or
// calc::ANY_STORE) scopes the lots; without it, the store this thread works
// on (stores::using_store), and outside any such scope every lot counts.
// Reads only.
Allocation _allocate(db::Connection& conn, std::string_view sku, double qty,
                     const std::optional<std::string>& first = std::nullopt,
                     std::optional<int64_t> store = std::nullopt);

}  // namespace kr::woo
