/*
 * Provides install_guard_triggers as a no-op, leaving the connection it gets untouched.
 */
#include "core/db_guards.h"

namespace kr::db {

void install_guard_triggers(Connection&) {}

}  // namespace kr::db
