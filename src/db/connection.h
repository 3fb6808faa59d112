// kr::db::Connection: one SQLite connection with the transaction, row and
// cursor rules the whole program relies on.
//
//  - A data-changing statement (INSERT, UPDATE, DELETE, REPLACE, or a WITH
//    that leads to one) run through execute() with no transaction open first
//    begins one (a plain deferred BEGIN). Reads, PRAGMAs and schema
//    statements begin none. A transaction ends only with commit(), rollback()
//    (each a no-op when none is open) or close(), which rolls back.
//  - execute() runs exactly one statement; text after it other than blanks,
//    comments and semicolons is refused.
//  - executescript() commits any open transaction, then runs its statements
//    with no transaction of its own.
//  - A shared read (begin_shared_read) lets a run of reads share one read
//    transaction, so the file lock is taken once instead of per statement.
//    It is not a transaction to the rest of the program: in_transaction()
//    stays false, and the first statement that writes, changes the schema or
//    controls transactions ends it before it runs, so a write never upgrades
//    a shared read (two requests doing that could deadlock each other).
//  - Rows read by position and by column name (case-insensitive).
//  - Values are always bound, never spliced into SQL text. Statements are
//    prepared once and cached per connection.
//
// A connection belongs to the thread that opened it; it is neither copyable
// nor movable (SQL functions registered on it point at it).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::db {

// A database failure. `code` is SQLite's extended result code.
class DbError : public kr::Error {
 public:
  DbError(const std::string& message, int code) : kr::Error(message), code_(code) {}
  int code() const { return code_; }
  int primary_code() const { return code_ & 0xFF; }

 private:
  int code_;
};
// The database could not do what was asked, whatever the data: locked, busy,
// missing table, syntax, I/O, read-only...
class OperationalError : public DbError {
 public:
  using DbError::DbError;
};
// The database lacks a table or column a statement names (an older file
// not yet upgraded), as opposed to a busy, locked or damaged one.
bool missing_schema(const OperationalError& e);
// A constraint refused the change, including a trigger's RAISE(ABORT, "CODE: text").
class IntegrityError : public DbError {
 public:
  using DbError::DbError;
};

using Params = std::vector<Value>;

class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  size_t size() const { return values_.size(); }
  const Value& operator[](size_t i) const;
  // Column by name, ignoring case; throws kr::Error naming a missing column.
  const Value& operator[](std::string_view name) const;
  // Column by name, or null when there is no such column.
  Value get(std::string_view name) const;
  bool has(std::string_view name) const;
  const std::vector<std::string>& keys() const;
  const std::vector<Value>& values() const { return values_; }
  Map to_map() const&;
  // The same, the values moved out of the row (left empty).
  Map to_map() &&;
  Value to_value() const& { return Value(to_map()); }
  Value to_value() && { return Value(std::move(*this).to_map()); }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

class Connection;
Value column_value(sqlite3_stmt* stmt, int col);

// The columns of the row a cursor stands on, read one at a time without
// making a Row: valid only during the call Cursor::each hands it to.
class Columns {
 public:
  explicit Columns(sqlite3_stmt* stmt) : stmt_(stmt) {}
  // The column's whole number when SQLite holds an integer there, else none.
  std::optional<int64_t> integer(int col) const;
  // The column as Value::text_or_empty gives it: stored text is lent as it
  // is, anything else is written into `spare`, which the view then shows.
  std::string_view text(int col, std::string& spare) const;
  Value value(int col) const { return column_value(stmt_, col); }
  // Whether SQLite holds a blob there (value() gives a blob's bytes as text).
  bool is_blob(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

// The result of execute(). Rows are stepped lazily; the cursor must not
// outlive its connection. Moving is allowed; copying is not.
class Cursor {
 public:
  Cursor() = default;
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  std::optional<Row> fetchone();
  std::vector<Row> fetchall();
  // The remaining rows as ordered maps (column name to value), as templates
  // and JSON take them.
  List fetchall_values();
  // The first column of the first row, or null when there is no row.
  Value scalar();
  // Calls fn(const Columns&) for each remaining row: for reads of many rows
  // whose columns are used at once, without a copy of each row. A database
  // error while stepping is raised as fetchone raises it.
  template <class F>
  void each(F&& fn) {
    while (stmt_ && has_row_) {
      fn(Columns(stmt_));
      advance();
    }
    release();
  }
  int64_t lastrowid() const { return lastrowid_; }
  int64_t rowcount() const { return rowcount_; }
  // Column names of the result, in order.
  const std::vector<std::string>& description() const;

  // Range-for over the remaining rows.
  class iterator {
   public:
    iterator() = default;
    explicit iterator(Cursor* c);
    const Row& operator*() const { return row_; }
    const Row* operator->() const { return &row_; }
    iterator& operator++();
    bool operator==(const iterator& o) const { return c_ == o.c_; }
    bool operator!=(const iterator& o) const { return c_ != o.c_; }

   private:
    Cursor* c_ = nullptr;
    Row row_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  friend class Connection;
  void release();
  // Steps to the next row; at the end the statement is given back.
  void advance();
  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  bool has_row_ = false;  // a row is waiting at stmt_
  std::shared_ptr<const std::vector<std::string>> names_;
  int64_t lastrowid_ = 0;
  int64_t rowcount_ = -1;
};

class Connection {
 public:
  // Opens the file (created when missing) with a 30-second busy timeout.
  // No other settings; db::connect adds the program's.
  static std::unique_ptr<Connection> open(const std::filesystem::path& path,
                                          int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // An in-memory database.
  static std::unique_ptr<Connection> open_memory();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement. Other modules may install a rewrite of read
  // statements (see set_rewrite); execute_plain never rewrites.
  Cursor execute(std::string_view sql, const Params& params = {});
  Cursor execute_plain(std::string_view sql, const Params& params = {});
  // Runs a statement once per parameter set.
  void executemany(std::string_view sql, const std::vector<Params>& rows);
  void executescript(const std::string& script);
  // Both end a shared read too.
  void commit();
  void rollback();
  // A transaction begun by a write or a BEGIN; a shared read doesn't count.
  bool in_transaction() const;

  // Begins a shared read: a no-op when a transaction is open. Holding it
  // keeps other connections from committing (they wait), so whoever begins
  // one ends it as soon as its reads are done and before any slow work that
  // isn't reading (end_shared_read, or db::let_go_of_reads on this thread).
  void begin_shared_read();
  void end_shared_read();
  bool in_shared_read() const;
  // Facts worked out from the database, kept with the connection while its
  // shared reads show the database unchanged: by this connection (no
  // statement that writes or changes the schema) and by any other (SQLite's
  // data version). Outside a shared read nothing is remembered, so callers
  // read afresh.
  std::shared_ptr<const void> remembered(std::string_view key) const;
  void remember(const std::string& key, std::shared_ptr<const void> value);
  // What is remembered under `key`, else what `make()` returns, remembered
  // from then on wherever remember() keeps things.
  template <class T, class Make>
  std::shared_ptr<const T> kept(std::string_view key, Make&& make) {
    if (auto was = remembered(key)) return std::static_pointer_cast<const T>(was);
    auto made = std::make_shared<const T>(make());
    remember(std::string(key), made);
    return made;
  }
  // How many statements that may change data or schema this connection has
  // run (a pool compares it to see whether a lent connection was changed).
  uint64_t changing_statements() const { return changing_; }
  int64_t total_changes() const;
  // Copies the main database into `target` through SQLite's online backup.
  void backup(Connection& target);
  // Registers an SQL function; `fn` gets the arguments as Values.
  void create_function(const std::string& name, int nargs, std::function<Value(const std::vector<Value>&)> fn,
                       bool deterministic = false);
  // Rolls back any open transaction and closes. Safe to call twice.
  void close();
  // A connection is used by one thread only: the one that opened it, until
  // the request pool hands it, unused and with nothing open, to another
  // thread, which calls this to make it its own.
  void belong_to_this_thread() { owner_ = std::this_thread::get_id(); }
  bool closed() const { return db_ == nullptr; }

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // Guard flags read by the SQL functions books_open() and sales_open().
  int books_open = 0;
  int sales_open = 0;
  // Set by db::watch_money when it names somebody; whoever hands the
  // connection to the next request clears the name when this is set.
  bool money_watched = false;

  // What a rewrite runs instead of the statement. Every statement is
  // planned with the connection's own settings: a setting changed for one
  // statement (PRAGMA automatic_index) would expire every prepared
  // statement of the connection, each then parsed and planned again.
  struct Rewritten {
    std::string sql;
  };
  // A rewrite applied by execute() to a statement with parameters before it
  // runs; returns what to run instead (with the same parameters), or
  // nullopt to run the statement as written.
  using Rewrite = std::function<std::optional<Rewritten>(Connection&, std::string_view, const Params&)>;
  void set_rewrite(Rewrite r) { rewrite_ = std::move(r); }

  // Stops whatever statement is running, at SQLite's next progress check
  // (every few thousand steps), once `gone()` answers true: the statement
  // then fails as interrupted, and so does every later one until the check
  // is taken off with stop_when(nullptr). For work nobody waits for any
  // more, such as a request whose client has closed its connection.
  void stop_when(std::function<bool()> gone);
  // Work that must go into every transaction just before it commits (the
  // kept figures brought up to date with what the transaction changed). It
  // runs inside commit(), and before a COMMIT or END run as a statement,
  // while the transaction is still open; what it throws fails the commit
  // and leaves the transaction open for the caller to roll back.
  using BeforeCommit = std::function<void(Connection&)>;
  void set_before_commit(BeforeCommit hook) { before_commit_ = std::move(hook); }
  // Set while the kept figures of this connection's file are in use: the
  // tables are there, their marks triggers are installed on this connection
  // and the hook above keeps them current.
  bool keeps_figures = false;
  // Set while this connection's temporary views are the installed ones
  // (install_views), so statements built from their text apply here.
  bool has_views = false;

  // Throws the error class that matches SQLite's result code.
  [[noreturn]] void raise(int rc, const std::string& context = {}) const;

 private:
  Connection() = default;
  friend class Cursor;
  sqlite3_stmt* take_statement(const std::string& sql);
  Cursor run(std::string_view sql, const Params& params);
  void give_back(const std::string& sql, sqlite3_stmt* stmt);
  // Runs a statement that returns no rows (BEGIN, COMMIT) from the statement
  // cache, parsed once per connection; SQLite's result code.
  int run_kept(const std::string& sql);
  void check_thread() const;

  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  std::thread::id owner_;
  Rewrite rewrite_;
  std::function<bool()> gone_;
  BeforeCommit before_commit_;
  bool committing_ = false;
  void run_before_commit();
  bool shared_read_ = false;
  uint64_t changing_ = 0;
  // What remember() keeps, and the database's state when it was made.
  std::unordered_map<std::string, std::shared_ptr<const void>> memo_;
  int64_t memo_version_ = -1;
  int64_t memo_changes_ = -1;
  uint64_t memo_changing_ = 0;
  // Idle prepared statements by SQL text; a statement in use by a live
  // cursor is out of the pool until the cursor lets it go.
  // Keyed by a hash of a long statement's length, ends and a sample of
  // its middle: the rewritten one-record reads run to 10-20 KB, and hashing
  // all of it twice per read cost more than the rest of the bookkeeping.
  struct SqlHash {
    size_t operator()(const std::string& sql) const;
  };
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, SqlHash> idle_;
  std::vector<std::unique_ptr<std::function<Value(const std::vector<Value>&)>>> functions_;
};

// Binds a Value as SQLite sees it (bool as 0/1, markup and lazy text as text).
void bind_value(sqlite3_stmt* stmt, int index, const Value& v);
// Whether a statement changes data and so begins a transaction.
bool is_dml(std::string_view sql);
// Ends the shared read of the connection this thread's request is using, if
// any: for work that waits on something else (the network, another program)
// in the middle of a request.
void let_go_of_reads();
// Quotes an identifier for SQL text: "name" with " doubled.
std::string quote_ident(std::string_view name);
// Rows as ordered maps (column name to value), in order.
List to_values(const std::vector<Row>& rows);
// The bound-value marks of an IN list of n values: "?,?,?" ("" for none).
// The values themselves are always bound, never written into the SQL.
std::string placeholders(size_t n);

}  // namespace kr::db
