// Counts the SQL statements a connection runs, through SQLite's statement
// trace: the one counter the tests and the benchmarks share, since the
// database layer keeps no count of its own. Statements a trigger runs count
// too; reads start none.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"

namespace kr::testing {

class StatementCounter {
 public:
  // With `keep_text`, the text of each statement is kept too, its ? bound
  // to the values it ran with, so it can be run again bare.
  explicit StatementCounter(db::Connection& conn, bool keep_text = false) : db_(conn.handle()), keep_(keep_text) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCounter::seen, this);
  }
  ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;

  int64_t count() const { return count_; }
  const std::vector<std::string>& texts() const { return texts_; }
  void reset() {
    count_ = 0;
    texts_.clear();
  }
  // The statements `call` runs.
  template <class F>
  int64_t during(F&& call) {
    const int64_t before = count_;
    call();
    return count_ - before;
  }

 private:
  static int seen(unsigned, void* ctx, void* stmt, void*) {
    auto* self = static_cast<StatementCounter*>(ctx);
    ++self->count_;
    if (self->keep_) {
      char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
      self->texts_.emplace_back(sql ? sql : "");
      sqlite3_free(sql);
    }
    return 0;
  }
  sqlite3* db_;
  bool keep_;
  int64_t count_ = 0;
  std::vector<std::string> texts_;
};

}  // namespace kr::testing
