// Pieces shared by the files of module access; not for other modules.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::access::internal {

// A pause end that is set and later than now (both as local-time text).
bool paused(const Value& until);

// The two pairs of columns the counting rule runs on.
enum class Counter { Password, TwoStep };

// Counts one wrong try on an account that was not paused when read: count
// + 1, and at MAX_TRIES a pause of PAUSE_MINUTES with the count back at 0,
// else no pause end. One UPDATE, committed at once. The UPDATE leaves a row
// that another request paused meanwhile alone. Returns whether a pause is
// now running (begun here or meanwhile).
bool count_wrong(db::Connection& conn, int64_t user_id, Counter which);

}  // namespace kr::access::internal
