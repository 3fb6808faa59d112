#include "db/savepoint.h"

#include <utility>

#include "core/log.h"

namespace kr::db {

Savepoint::Savepoint(Connection& conn, std::string name)
    : conn_(conn), name_(std::move(name)), unwinding_at_start_(std::uncaught_exceptions()) {
  conn_.execute_plain("SAVEPOINT " + quote_ident(name_));
}

void Savepoint::release() {
  if (!open_) return;
  open_ = false;
  conn_.execute_plain("RELEASE " + quote_ident(name_));
}

void Savepoint::rollback() {
  if (!open_) return;
  open_ = false;
  conn_.execute_plain("ROLLBACK TO " + quote_ident(name_));
  conn_.execute_plain("RELEASE " + quote_ident(name_));
}

Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    if (std::uncaught_exceptions() > unwinding_at_start_)
      rollback();
    else
      release();
  } catch (const std::exception& e) {
    // Throwing here would end the program while another error unwinds; the
    // caller's transaction still ends with its own commit or rollback.
    log::warning("savepoint " + name_ + " could not be closed: " + e.what());
  }
}

}  // namespace kr::db
