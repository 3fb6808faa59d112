// kr::updates: whether this copy updates itself from the signed update feed.
//
// The switch belongs to the machine, not the business: KR_UPDATES_ON in the
// program's environment, read once when the program starts, so a page and
// the Settings update pages can never disagree within one run.
#pragma once

#include "core/value.h"

namespace kr::updates {

// Whether an environment value switches updates on: only the exact text
// "1" does (a missing value, "", "0", "true", " 1" all leave them off).
bool switched_on(const char* value);

// switched_on(KR_UPDATES_ON) as the environment held it at start.
extern const bool ENABLED;

// What the Settings updates box shows: {enabled, current, available, auto,
// last_check, last_error, previous, can_install, why_not}. No feed is read
// by this copy yet, so nothing is on offer and nothing can be installed.
Map state();

}  // namespace kr::updates
