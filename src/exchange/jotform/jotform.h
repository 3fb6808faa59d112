// kr::jotform: orders brought in from form exports, as far as the order
// page asks of them so far.
#pragma once

#include "core/value.h"
#include "db/connection.h"

namespace kr::jotform {

// Whether an EZFormz order of this customer ticked a research-use wording
// that isn't approved yet. False until imported submissions record the
// wording they ticked.
bool unapproved_tick(db::Connection& conn, const Value& customer_id);

}  // namespace kr::jotform
