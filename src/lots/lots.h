// kr::lots: what the lot pages share with the COA and purchasing pages, so
// those page groups never call each other: where each lot's certificate
// stands, the pre-sale box and the release of oversold orders, and the open
// orders waiting for a lot.
//
// A lot record is one v_lot row (every column, by name); callers pass the
// row they found, and everything here uses its stored lot_id, so an address
// typed in other letter case behaves exactly like the stored id. Vial
// figures are real numbers; an empty figure counts as 0, and a line fits
// what is left with a slack of 1e-9.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The slack of every vial comparison.
inline constexpr double SLACK = 1e-9;

// Leaves a sales person's split lots out (the lots table as `l`).
inline constexpr const char* _NOT_HELD = " AND l.parent_lot_id IS NULL";

// ---- COA states ----

// Lower-cased lot id -> (label, pill class, hover text) for every lot whose
// certificate says something: "Failed" (blocking) over a query with the lab
// (the flag itself, low) over "On file" (ok) / "Results, no file" (pending)
// / "File only" (pending). A lot without an entry has no COA. Two reads
// over the whole database (COA and Retest documents filed on a lot, and
// v_coa), one pass over each.
Map _coa_states(db::Connection& conn);

// ---- pre-sale lots ----

// The lot page's pre-sale box, or none when the lot isn't a pre-sale lot
// (flagged and still On Order): open, planned, sold and orders (over the
// lot's lines on orders not Cancelled), left (none while open), over (only
// with a planned total: vials sold past it, else 0), no_cost. Reads only.
std::optional<Map> _presale_view(db::Connection& conn, const Map& lot);

// Clears the lot from the newest open order lines (Pending, not shipped)
// until it is no longer short of vials available, whole lines at a time;
// returns the order id of each released line, newest first (an order with
// two released lines twice). Nothing for a lot still On Order, unknown, or
// not short. Doesn't commit and doesn't rebuild movements: the caller does.
std::vector<std::string> _release_oversold(db::Connection& conn, const std::string& lot_id);

// ---- orders waiting for a lot ----

// The product's waiting lines (no lot, order Pending and not shipped), as
// {id, order_id, quantity, order_date, customer}, oldest order first, then
// order id, line place and line id. The orders must belong to the lot's
// holder (a business lot: orders with no sales person; also with no lot id
// given); with a lot id, a lot its holder owns has none, and a line whose
// order the store rule refuses is dropped.
List _waiting_lines(db::Connection& conn, const std::string& sku,
                    const std::optional<std::string>& lot_id = std::nullopt);

// What the lot can still give waiting orders (never below 0) and whether
// orders may take from it at all: a pre-sale lot by what is left to
// pre-sell, any other lot by its vials available and a sellable status;
// never when its product is not for sale.
std::pair<double, bool> _lot_left(db::Connection& conn, const Map& lot);

// The lot page's waiting-orders record: lines, vials, fits and fit_vials
// (counted exactly as the fill gives them: oldest first, whole lines, a
// line that doesn't fit passed over), orders, left, has, sellable. None
// when no line waits for this lot.
std::optional<Map> _waiting_for(db::Connection& conn, const Map& lot);

// A lot that open orders wait for and that orders may take from.
struct WaitingNotice {
  std::string lot_id;  // as passed in
  std::string sku;     // the lot's product
  int64_t orders = 0;  // the open orders waiting
};

// A notice for each lot id (as passed in, in that order) that open orders
// wait for and that orders may take from; unknown ids are skipped. Reads
// only.
std::vector<WaitingNotice> waiting_notices(db::Connection& conn, const std::vector<std::string>& lot_ids);

// A figure of a record: its number, or 0 when empty or not a number.
double figure(const Value& v);

}  // namespace kr::lots
