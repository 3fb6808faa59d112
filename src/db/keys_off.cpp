#include "db/keys_off.h"

#include "core/log.h"
#include "db/connection.h"

namespace kr::db {

ForeignKeysOff::ForeignKeysOff(Connection& conn) : conn_(conn) {
  conn_.commit();
  conn_.execute("PRAGMA foreign_keys = OFF");
}

ForeignKeysOff::~ForeignKeysOff() {
  if (done_) return;
  try {
    conn_.rollback();
  } catch (...) {
  }
  if (!back_on()) log::error("Foreign keys could not be switched back on.");
}

bool ForeignKeysOff::back_on() noexcept {
  try {
    conn_.execute("PRAGMA foreign_keys = ON");
    // SQLite gives no error when it ignores the switch, so the setting is read back.
    return conn_.execute("PRAGMA foreign_keys").scalar().truthy();
  } catch (...) {
    return false;
  }
}

void ForeignKeysOff::commit() {
  conn_.commit();
  // Set only once the commit has succeeded; if it throws, the destructor still rolls back.
  done_ = true;
  if (!back_on()) throw KeysStayOff("Foreign keys could not be switched back on.");
}

void ForeignKeysOff::undo() {
  done_ = true;
  conn_.rollback();
  if (!back_on()) throw KeysStayOff("Foreign keys could not be switched back on.");
}

}  // namespace kr::db
