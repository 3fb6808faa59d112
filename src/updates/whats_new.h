// The what's-new note: recorded during an install, shown by the version it
// names to people with `admin` until it is closed.
#pragma once

#include <optional>
#include <string>

#include "updates/updates.h"

namespace kr::db {
class Connection;
}

namespace kr::updates {

// Stores update_whats_new as {"stamp", "from", "notes"} in that order (the
// manifest's stamp, `from_stamp`, the manifest's notes or an empty list),
// empties update_available, and commits.
void remember_whats_new(db::Connection& conn, const Json& manifest, const std::optional<std::string>& from_stamp);

// The note when it belongs to the running version, else nothing (missing,
// blank, unreadable or another version's). Never throws for bad text.
std::optional<Json> whats_new(db::Connection& conn);

}  // namespace kr::updates
