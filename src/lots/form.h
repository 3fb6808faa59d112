// kr::lots, the lot form: a lot's cost typed per vial or per supplier kit
// and its received count typed in vials or kits, both stored per vial with
// the unit typed beside them (and remembered for the next new lot), the
// figures that may not be below zero, and the form page itself.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class MultiDict;
class Request;
class Response;
}  // namespace kr::web

namespace kr::lots {

// The label of the first lot-form figure below zero (in the fixed order of
// site::LOT_NOT_NEGATIVE, the count word said), or none. A figure that isn't
// a number is left to the typed write. Reads only.
std::optional<std::string> _lot_negative(const web::MultiDict& form);

// Turns `data` (the cleaned lots values) into a cost per vial and notes the
// cost unit, remembering it as last_cost_unit, then does the same for the
// received count (_received_in_vials). A form without the dropdown leaves
// the stored unit and the remembered one alone. Writes meta on `conn`; the
// caller commits. Returns `data`.
Map& _cost_per_vial(db::Connection& conn, Map& data, const web::MultiDict& form);
// The received count in vials and its unit (remembered as
// last_received_unit), as above.
Map& _received_in_vials(db::Connection& conn, Map& data, const web::MultiDict& form);

// The lot form page (lot_form.html): for `lot` (a v_lot row) or a new lot
// (none) with `pre` (proposed or re-shown values) and `staged` (the held
// certificate's view, or none). The cost is shown in the unit it was typed
// in; a new lot's units open on the remembered ones. Reads only.
web::Response _lot_form(web::Request& req, db::Connection& conn, const std::optional<Map>& lot,
                        const std::optional<Map>& pre = std::nullopt, const Value& staged = Value());

}  // namespace kr::lots
