// The database layer's own temporary guard triggers (closed books, lot
// statuses, sales people's stock), installed on every connection after the
// schema file's views. Internal to module db.
#pragma once

#include "db/connection.h"

namespace kr::db {

// Installs each trigger set whose tables and columns the file has. A set
// that fails on an older file is skipped; other operational errors go to
// the caller (install_views).
void install_guard_triggers(Connection& conn);

}  // namespace kr::db
