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

// The statements a call ran, captured with their values bound and prepared
// once, stepped bare through SQLite: the floor a benchmark measures a report
// against, on the same connection.
class BareStatements {
 public:
  template <class F>
  BareStatements(db::Connection& conn, F&& call) {
    std::vector<std::string> texts;
    {
      StatementCounter counter(conn, true);
      call();
      texts = counter.texts();
    }
    for (const auto& sql : texts) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        error_ = sqlite3_errmsg(conn.handle());
        break;
      }
      stmts_.push_back(st);
    }
  }
  ~BareStatements() {
    for (sqlite3_stmt* st : stmts_) sqlite3_finalize(st);
  }
  BareStatements(const BareStatements&) = delete;
  BareStatements& operator=(const BareStatements&) = delete;

  // Empty unless a statement could not be prepared again.
  const std::string& error() const { return error_; }
  size_t size() const { return stmts_.size(); }
  // Steps every statement to its end, reading every column of every row.
  double run() {
    double sink = 0;
    for (sqlite3_stmt* st : stmts_) {
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) sink += sqlite3_column_double(st, i);
      sqlite3_reset(st);
    }
    return sink;
  }

 private:
  std::vector<sqlite3_stmt*> stmts_;
  std::string error_;
};

}  // namespace kr::testing
