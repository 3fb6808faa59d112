// Savepoint scopes.
#include "db/savepoint.h"

#include <atomic>

#include "db/connection.h"

namespace kr::db {

namespace {

// Each scope's own name, so that an inner scope's ROLLBACK TO never finds an
// outer one of the same name.
std::string fresh_name() {
  static std::atomic<uint64_t> next{0};
  return "kr_sp_" + std::to_string(++next);
}

}  // namespace

Savepoint::Savepoint(Connection& conn) : conn_(conn), name_(fresh_name()) {
  // A savepoint outside a transaction would begin one that its RELEASE
  // commits: the caller decides when to commit, so begin a plain one first.
  if (!conn_.in_transaction()) conn_.execute("BEGIN");
  conn_.execute("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (done_) return;
  try {
    rollback();
  } catch (const std::exception&) {
    // The connection is failing already; the error on its way out says why.
  }
}

void Savepoint::release() {
  if (done_) return;
  done_ = true;
  conn_.execute("RELEASE " + name_);
}

void Savepoint::rollback() {
  if (done_) return;
  done_ = true;
  conn_.execute("ROLLBACK TO " + name_);
  conn_.execute("RELEASE " + name_);
}

}  // namespace kr::db
