// Status pills: an order's status and each order line's stock check as the
// small coloured labels the order pages show.
#pragma once

#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::helpers {

// The statuses offered for choosing and filtering orders: the stored ones
// with "Shipped" (a Pending order with a ship date) after the first.
const List& STATUS_CHOICES();

// The state an order is shown in, everywhere it is shown: "Shipped" for a
// Pending order with a date sent (never stored), else its stored status
// ("—" when there is none).
std::string order_state(const Value& status, const Value& ship_date);

// <span class="pill shipped">Shipped</span>: the order's state as a pill;
// both the class and the label escaped.
Value order_pill(const Value& status, const Value& ship_date = Value());

// Lot id (as the lot stores it) to its status, for the lots the lines name;
// one query for the whole order, none when no line names a lot. Reads only.
Map lot_states(db::Connection& conn, const Value& lines);

// The status of a lot in a lot_states answer: an exact id first, else the
// first id equal without regard to case; null when not found.
Value _lot_status_in(const Value& states, const Value& lot_id);

// One line's pill: a map of label, cls ("blocking", "on-order", "ok"),
// problem (bool) and why (a sentence for the operator, or "").
Map stock_pill(const Value& line, bool sent = false, const Value& states = Value());

}  // namespace kr::helpers
