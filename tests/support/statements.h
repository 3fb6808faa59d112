// Counts the SQL statements a connection runs, through SQLite's statement
// trace: the one counter the tests and the benchmarks share, since the
// database layer keeps no count of its own. Statements a trigger runs count
// too; reads start none.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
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
  static int seen(unsigned, void* ctx, void* stmt, void* x) {
    auto* self = static_cast<StatementCounter*>(ctx);
    ++self->count_;
    // A trigger's start is reported with its statement, whose text would
    // then run again on its own: it is counted, not kept.
    const char* what = static_cast<const char*>(x);
    const bool trigger = what && what[0] == '-' && what[1] == '-';
    if (self->keep_ && !trigger) {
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
  // With `own_transaction` the call's transaction statements (BEGIN,
  // COMMIT, ROLLBACK, SAVEPOINT, RELEASE) are left out, for a call that
  // writes and commits: run_in_transaction() then gives them one of their own.
  template <class F>
  BareStatements(db::Connection& conn, F&& call, bool own_transaction = false) : db_(conn.handle()) {
    std::vector<std::string> texts;
    {
      StatementCounter counter(conn, true);
      call();
      texts = counter.texts();
    }
    for (const auto& sql : texts) {
      if (own_transaction && is_transaction(sql)) continue;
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
  // run() between BEGIN and COMMIT (`keep`) or ROLLBACK.
  double run_in_transaction(bool keep) {
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    const double sink = run();
    sqlite3_exec(db_, keep ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    return sink;
  }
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
  static bool is_transaction(const std::string& sql) {
    for (const char* word : {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"})
      if (sqlite3_strnicmp(sql.c_str(), word, static_cast<int>(std::strlen(word))) == 0) return true;
    return false;
  }

  sqlite3* db_;
  std::vector<sqlite3_stmt*> stmts_;
  std::string error_;
};

}  // namespace kr::testing
