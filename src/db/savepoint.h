// A savepoint as a scope: the writes made inside it can be taken back
// without ending the connection's transaction.
#pragma once

#include <string>

namespace kr::db {

class Connection;

// On entry, opens a transaction when the connection has none (a plain
// deferred BEGIN, so the scope never commits anything by itself) and sets a
// savepoint of its own name. release() keeps what was written since and
// drops the savepoint; rollback() takes it back and drops the savepoint.
// Leaving the scope without either (an exception on its way out) does what
// rollback() does, without throwing. Either way the transaction stays open
// for the caller to commit or roll back. Scopes nest: an inner one rolled
// back leaves the outer one's writes.
class Savepoint {
 public:
  explicit Savepoint(Connection& conn);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void release();
  void rollback();

 private:
  Connection& conn_;
  std::string name_;
  bool done_ = false;
};

}  // namespace kr::db
