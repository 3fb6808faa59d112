// The feed check, whether the daily check is due, and the Updates box's
// state, over the meta keys update_auto, update_last_check,
// update_last_error, update_feed_seen and update_available.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/value.h"
#include "updates/updates.h"

namespace kr::db {
class Connection;
}

namespace kr::updates {

// The text stored under a meta key, or nothing (absent and empty alike).
std::optional<std::string> _meta(db::Connection& conn, const std::string& key);

// The body of a GET of `address`, at most `limit` bytes. Only https, or
// http to this computer ("localhost", "127.0.0.1", "::1"), before any
// connection; no proxy for this computer, the environment's for any other
// host; redirects followed with every hop held to the same rule;
// certificates checked; TIMEOUT to connect and for each wait. An answer
// cut short comes back as far as it came. Throws UpdateError with the
// owner's message.
std::string _get(const std::string& address, uint64_t limit);

// Fetches and checks the feed at `address` (FEED_URL when nothing), records
// the outcome in one commit on `conn` and answers the feed's payload (with
// `version`) when it names a version newer than this copy, else nothing.
// Writes nothing before the fetch is over. Throws UpdateError, after
// recording it as the last error.
std::optional<Json> check(db::Connection& conn, const std::optional<std::string>& address = std::nullopt);

// Whether the daily check should run at `now` (local wall-clock time,
// YYYY-MM-DDTHH:MM:SS; nothing: the clock): updates on, the daily check on,
// and the last check unreadable, missing or a day or more before.
bool due(db::Connection& conn, const std::optional<std::string>& now = std::nullopt, bool enabled = ENABLED);

// (true, "") when this copy may install an update; else (false, why).
std::pair<bool, std::string> can_install(db::Connection& conn);

// The Updates box: {enabled, current {stamp, version}, available, auto,
// last_check, last_error, previous, can_install, why_not}. Reads only.
Map state(db::Connection& conn);

}  // namespace kr::updates
