// Foreign-key enforcement switched off on one connection for a change that
// rewrites keys other rows point at (a vendor renamed everywhere, an order
// renumbered), and switched back on whatever happens.
#pragma once

#include "core/error.h"

namespace kr::db {

class Connection;

// Foreign keys could not be switched back on: the connection must not be
// used for anything else.
class KeysStayOff : public kr::Error {
 public:
  using kr::Error::Error;
};

// The scope of such a change. Making it commits whatever the connection
// holds (the switch does nothing inside a transaction), then switches
// enforcement off. commit() commits the change and switches it back on;
// undo() rolls the change back and switches it back on. Both check that it
// is on again and throw KeysStayOff when it isn't. Leaving the scope
// without either (an exception on its way out) does what undo() does,
// without throwing. Other connections keep enforcement on throughout.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(Connection& conn);
  ~ForeignKeysOff();
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

  void commit();
  void undo();

 private:
  // Switches enforcement on; whether it is on.
  bool back_on() noexcept;
  Connection& conn_;
  bool done_ = false;
};

}  // namespace kr::db
