// How long this process's connections have waited for each other's locks.
//
// A connection that finds the database locked waits until the holder lets
// go (a connection of this process says so at once; another program's lock
// is looked at again every 2 ms) and gives up after 30 s with SQLite's busy
// error, "database is locked".
#pragma once

#include <cstdint>

namespace kr::db {

struct LockWaits {
  uint64_t waits = 0;    // waits begun since the process started
  double seconds = 0.0;  // time spent in them, summed over every thread
};
LockWaits lock_waits();

}  // namespace kr::db
