// The stock rules of the lot, QC and order pages held around one row's
// write: a lot's figures read before it, and the check after it, on the
// same connection inside the row's savepoint, so the check sees the row as
// written and a refusal (Refusal) is undone with it.
//
// Vials are compared within 1e-09: below zero means below -1e-09, and a lot
// already below zero may stay there or rise; only a write taking it lower
// is refused. Each lot is read alone, never by working out every lot.
#pragma once

#include <cstdint>
#include <optional>

#include "core/value.h"
#include "db/connection.h"
#include "exchange/roundtrip/cells.h"

namespace kr::roundtrip {

// A lot's figures as the lot view gives them (a figure may be null).
struct LotFigures {
  Value lot_id, vials_on_hand, vials_available, vials_reserved;
};
// The lot of a line before its write: its id as stored and what it has
// available (null read as 0).
struct LineStock {
  Value lot_id;
  double vials_available = 0;
};

// None for a blank lot or no such lot.
std::optional<LotFigures> _lot_figures(db::Connection& conn, const Cell& lot);
std::optional<LineStock> _lot_now(db::Connection& conn, const Cell& lot);

// Refuses leaving `lot` with `left` vials available when that is below zero
// and lower than `before` had, when `before` is of the same lot (ids
// compared without regard to case).
void _not_lower(const std::optional<LineStock>& before, const Value& lot, double left);

// After a lot or a QC or write-off entry was written: the lot not left
// below zero on hand (unless it was and is no lower), nor holding back more
// than it has once its reserved count rose. `before` none: a new lot, or
// figures of another lot, checked from zero.
void _lot_after(db::Connection& conn, const std::optional<LotFigures>& before, const Cell& lot);

// After an order line was written, in order: a lotless line on a sales
// person's open order needs one of their lots (`cleared`) and no more than
// they hold; a sales person's own lot never goes on an order (`new_lot`);
// their stock goes only on their orders or to them as a customer; a lot that
// can't be sold not onto an order still to be sent; the lot not taken below
// zero. `as_was` (a row as downloaded going into empty data) skips the
// quantity and can't-sell checks, never the whose-stock ones.
void _line_stock(db::Connection& conn, int64_t line_id, const std::optional<LineStock>& before, bool new_lot,
                 bool cleared = false, bool as_was = false);

}  // namespace kr::roundtrip
