// kr::woo, tracking pulled for orders shipped from the store's side: each
// store order the check marked (track_pending) has its carrier, number and
// day sent read from the store and written on the order here, its lines
// ticked as packed; one that shows nothing is looked at again, and flagged
// for the owner at the TRACK_TRIES-th look.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::woo {

// Checks that may find nothing before a marked store order is flagged.
inline constexpr int64_t TRACK_TRIES = 4;
// "{}": the tracking number.
inline constexpr const char* FLAG_NO_CARRIER =
    "Shipped in the store with tracking {}, but the carrier isn't clear: add it on the order";
// "{}": the store status, capitalised ("Completed" when none is recorded).
inline constexpr const char* FLAG_NO_TRACKING =
    "{} in the store with no tracking number found: add it on the order if it was sent";

// Reads the tracking of the current store's marked store orders
// (setting `pull_tracking`, missing means on) and returns the ids of the
// orders filled in, in the order handled. A day sent that isn't a real day
// gives today. Each row is committed on its own. A store refusal for one
// row adds its message to `problems` and leaves the row as it was; a store
// that doesn't answer (WooUnreachable) ends the pass and reaches the
// caller. The movement log is rebuilt once when anything was filled in,
// also before such a failure goes on.
std::vector<std::string> pull_tracking(db::Connection& conn, const Map& s = {},
                                       std::vector<std::string>* problems = nullptr);

}  // namespace kr::woo
