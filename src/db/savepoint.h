// A named savepoint held for one block of writes that must go in whole or
// not at all, nested inside whatever transaction the caller has open.
#pragma once

#include <exception>
#include <string>

#include "db/connection.h"

namespace kr::db {

// Opens SAVEPOINT `name` (a fixed word of the caller's, never outside
// text). Leaving the block normally releases it, keeping its writes in the
// caller's transaction; leaving it by an exception rolls back to it and
// releases it, so nothing of the block stays and the exception goes on.
// With no transaction open the savepoint begins one, and its release then
// commits. The destructor never throws.
class Savepoint {
 public:
  Savepoint(Connection& conn, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  // Keeps the block's writes now; the scope does nothing more.
  void release();
  // Undoes the block's writes now and closes the savepoint.
  void rollback();

 private:
  Connection& conn_;
  std::string name_;
  int unwinding_at_start_;
  bool open_ = true;
};

}  // namespace kr::db
