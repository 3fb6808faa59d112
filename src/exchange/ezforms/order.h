// One EZFormz order, from an export file or the API, as a submission: the
// shape every form import brings in.
#pragma once

#include <vector>

#include "core/value.h"
#include "exchange/ezforms/zone.h"
#include "exchange/forms/records.h"

namespace kr::ezforms {

// The submission of order `o`, its days taken in `tz` (this computer's zone
// when null). Product lines keep their option's key; with `known_only` (an
// API order whose form's catalogue is at hand) a line whose option left
// `catalog` goes by its name, keyed only when exactly one catalogue row has
// that name in any letter case, and a status this system doesn't know is
// marked unknown_live. `paid` is the caller's to set. Prices and totals
// that are blank or unreadable stay absent, never $0. Reads only its
// arguments; an odd field gives what it can't read as absent or empty.
forms::Submission sub(const Value& o, const date::time_zone* tz = nullptr,
                      const std::vector<forms::CatalogRow>& catalog = {}, bool known_only = false);

}  // namespace kr::ezforms
