// kr::lots, the lot form: a lot's cost typed per vial or per supplier kit
// and its received count typed in vials or kits, both stored per vial with
// the unit typed beside them (and remembered for the next new lot), the
// figures that may not be below zero, and what the form shows.
//
// A posted form is a Map of field -> the text typed (the first value of a
// field posted twice).
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The label of the first lot-form figure below zero (in the fixed order of
// vocab::LOT_NOT_NEGATIVE, the count word said), or none. A figure that
// isn't a number is left to the typed write. Reads only.
std::optional<std::string> _lot_negative(const Map& form);

// Reads the money boxes of `data` (the cleaned lots values) as typed amounts
// (num::typed_money), then turns it into a cost per vial and notes the
// cost unit, remembering it as last_cost_unit, then does the same for the
// received count (_received_in_vials). A form without the dropdown leaves
// the stored unit and the remembered one alone. Writes meta on `conn`; the
// caller commits. Returns `data`.
Map& _cost_per_vial(db::Connection& conn, Map& data, const Map& form);
// The received count in vials and its unit (remembered as
// last_received_unit), as above.
Map& _received_in_vials(db::Connection& conn, Map& data, const Map& form);

// What the lot form (lot_form.html) shows for `lot` (a v_lot row) or a new
// lot (none) with `pre` (proposed or re-shown values) and `staged` (the
// staged certificate's view, or none): lot, pre, staged, the cost
// (cost_shown) in the unit it was typed in (cost_unit) and the count
// (received_shown) in its unit (received_unit), a new lot's units opening
// on the remembered ones; cost_units, dead_since, dead_statuses, stores,
// products and vendors, and product_choices and vendor_choices as (value,
// label) pairs. Reads only.
Map lot_form_facts(db::Connection& conn, const std::optional<Map>& lot, const std::optional<Map>& pre = std::nullopt,
                   const Value& staged = Value());

}  // namespace kr::lots
