#include "db/connection.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/text.h"
#include "db/waits.h"

namespace kr::db {

namespace {

// Skips blanks and SQL comments from position i.
size_t skip_blank_and_comments(std::string_view s, size_t i) {
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

std::string first_keyword(std::string_view sql, size_t from = 0) {
  size_t i = skip_blank_and_comments(sql, from);
  size_t start = i;
  while (i < sql.size() && ((sql[i] >= 'A' && sql[i] <= 'Z') || (sql[i] >= 'a' && sql[i] <= 'z'))) ++i;
  return text::ascii_upper(sql.substr(start, i - start));
}

bool only_blank_left(const char* tail) {
  std::string_view t(tail);
  size_t i = 0;
  while (true) {
    i = skip_blank_and_comments(t, i);
    if (i < t.size() && t[i] == ';') {
      ++i;
      continue;
    }
    break;
  }
  return i >= t.size();
}

// Statements that must not run inside a shared read: they control
// transactions, or SQLite ignores them (or refuses them) inside one.
bool ends_shared_read(std::string_view sql) {
  std::string kw = first_keyword(sql);
  if (kw == "BEGIN" || kw == "COMMIT" || kw == "END" || kw == "ROLLBACK" || kw == "SAVEPOINT" || kw == "RELEASE" ||
      kw == "ATTACH" || kw == "DETACH" || kw == "VACUUM")
    return true;
  // A PRAGMA that sets something (foreign_keys is a no-op in a transaction).
  return kw == "PRAGMA" && sql.find('=') != std::string_view::npos;
}

// The connection whose shared read this thread holds.
thread_local Connection* t_reading = nullptr;

// Waiting for a lock another connection holds.
//
// SQLite's own busy timeout sleeps in growing steps, up to 100 ms a step,
// whatever the other side does: under a dozen people saving at once the
// sleeps, not the locks, made the waits (a lock let go after 3 ms was taken
// after 10, 50 or 100, and every page behind it waited as long). Here a
// connection of this process that lets go of a lock says so, and whoever
// waits tries again at once; a lock held by another program is looked at
// again every 2 ms. The wait gives up after 30 s, as the timeout did.
//
// The connections that wait stand in line, in the order they found the
// lock taken, and only the first tries again: when every waiter raced for
// each lock let go, one could lose it time after time and wait many times
// as long as the others. The first in line stays first while it holds the
// lock it won, and leaves the line when it lets go of it.
constexpr auto BUSY_GIVE_UP = std::chrono::seconds(30);
constexpr auto BUSY_LOOK_AGAIN = std::chrono::milliseconds(2);

struct LetGo {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t count = 0;
  std::deque<sqlite3*> line;           // connections waiting, first first
  std::atomic<size_t> in_line{0};      // line.size(), read without the mutex
  std::atomic<uint64_t> waits{0};      // waits begun
  std::atomic<uint64_t> waited_ns{0};  // time spent in them
};
LetGo& let_go() {
  static auto* g = new LetGo;  // never destroyed: connections may close during exit
  return *g;
}

// Takes `db` out of the line; under g.mu.
void leave_line(LetGo& g, sqlite3* db) {
  auto it = std::find(g.line.begin(), g.line.end(), db);
  if (it == g.line.end()) return;
  g.line.erase(it);
  g.in_line.store(g.line.size(), std::memory_order_release);
}

// `db` let go of its locks (or may have): the next in line tries again.
void note_let_go(sqlite3* db) {
  LetGo& g = let_go();
  if (g.in_line.load(std::memory_order_acquire) == 0) return;
  {
    std::lock_guard lock(g.mu);
    ++g.count;
    if (!g.line.empty() && g.line.front() == db) {
      g.line.pop_front();
      g.in_line.store(g.line.size(), std::memory_order_release);
    }
  }
  g.cv.notify_all();
}

// When this thread's current wait began (a connection waits on its own
// thread, one lock at a time).
thread_local std::chrono::steady_clock::time_point t_busy_since;

int on_busy(void* arg, int tries) {
  auto* db = static_cast<sqlite3*>(arg);
  LetGo& g = let_go();
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) {
    t_busy_since = now;
    g.waits.fetch_add(1, std::memory_order_relaxed);
  }
  const auto give_up = t_busy_since + BUSY_GIVE_UP;
  bool go_on = true;
  {
    std::unique_lock lock(g.mu);
    if (std::find(g.line.begin(), g.line.end(), db) == g.line.end()) {
      g.line.push_back(db);
      g.in_line.store(g.line.size(), std::memory_order_release);
    }
    const uint64_t seen = g.count;
    // Behind others: wait to be first.
    while (go_on && g.line.front() != db)
      if (g.cv.wait_until(lock, give_up) == std::cv_status::timeout && g.line.front() != db) go_on = false;
    // First: try again once a lock is let go, or after a moment (another
    // program's lock says nothing).
    if (go_on) {
      if (std::chrono::steady_clock::now() >= give_up)
        go_on = false;
      else
        g.cv.wait_for(lock, BUSY_LOOK_AGAIN, [&] { return g.count != seen; });
    }
    if (!go_on) leave_line(g, db);
  }
  if (!go_on) g.cv.notify_all();
  g.waited_ns.fetch_add(
      static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - now).count()),
      std::memory_order_relaxed);
  return go_on ? 1 : 0;
}

}  // namespace

LockWaits lock_waits() {
  LetGo& g = let_go();
  return {g.waits.load(), static_cast<double>(g.waited_ns.load()) / 1e9};
}

void let_go_of_reads() {
  if (t_reading) t_reading->end_shared_read();
}

bool is_dml(std::string_view sql) {
  std::string kw = first_keyword(sql);
  if (kw == "INSERT" || kw == "UPDATE" || kw == "DELETE" || kw == "REPLACE") return true;
  if (kw == "WITH") {
    // A common table expression in front of a change: begin a transaction
    // too, which is the safe reading.
    std::string up = text::ascii_upper(sql);
    for (const char* w : {"INSERT", "UPDATE", "DELETE", "REPLACE"}) {
      size_t pos = 0;
      while ((pos = up.find(w, pos)) != std::string::npos) {
        bool left = pos == 0 || !(std::isalnum(static_cast<unsigned char>(up[pos - 1])) || up[pos - 1] == '_');
        size_t end = pos + std::strlen(w);
        bool right = end >= up.size() || !(std::isalnum(static_cast<unsigned char>(up[end])) || up[end] == '_');
        if (left && right) return true;
        pos = end;
      }
    }
  }
  return false;
}

List to_values(const std::vector<Row>& rows) {
  List out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.to_value());
  return out;
}

List Cursor::fetchall_values() {
  // The rows are this call's own: their values move into the maps.
  std::vector<Row> rows = fetchall();
  List out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r).to_value());
  return out;
}

std::string placeholders(size_t n) {
  std::string marks;
  marks.reserve(n ? 2 * n - 1 : 0);
  for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
  return marks;
}

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"')
      out += "\"\"";
    else
      out.push_back(c);
  }
  out += "\"";
  return out;
}

void bind_value(sqlite3_stmt* stmt, int index, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Undefined:
      sqlite3_bind_null(stmt, index);
      break;
    case Value::Kind::Bool:
      sqlite3_bind_int64(stmt, index, v.as_bool() ? 1 : 0);
      break;
    case Value::Kind::Int:
      sqlite3_bind_int64(stmt, index, v.as_int());
      break;
    case Value::Kind::Real:
      sqlite3_bind_double(stmt, index, v.as_real());
      break;
    case Value::Kind::Text: {
      const auto& s = v.text();
      sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case Value::Kind::Markup:
    case Value::Kind::Lazy: {
      std::string s = v.str();
      sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default:
      throw kr::Error("Error binding parameter " + std::to_string(index) + ": type '" + v.repr() +
                      "' is not supported");
  }
}

Value column_value(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(stmt, col);
      int n = sqlite3_column_bytes(stmt, col);
      return Value(std::string(static_cast<const char*>(p ? p : ""), static_cast<size_t>(n)));
    }
    default:
      return Value();
  }
}

// ---- Row ----

namespace {
const std::vector<std::string>& empty_names() {
  static const std::vector<std::string> e;
  return e;
}
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
}  // namespace

const Value& Row::operator[](size_t i) const {
  if (i >= values_.size()) throw kr::Error("row has no column " + std::to_string(i));
  return values_[i];
}

const Value& Row::operator[](std::string_view name) const {
  if (names_) {
    for (size_t i = 0; i < names_->size(); ++i)
      if (iequal((*names_)[i], name)) return values_[i];
  }
  throw kr::Error("No item with that key: " + std::string(name));
}

Value Row::get(std::string_view name) const {
  if (names_) {
    for (size_t i = 0; i < names_->size(); ++i)
      if (iequal((*names_)[i], name)) return values_[i];
  }
  return Value();
}

bool Row::has(std::string_view name) const {
  if (!names_) return false;
  for (const auto& n : *names_)
    if (iequal(n, name)) return true;
  return false;
}

const std::vector<std::string>& Row::keys() const { return names_ ? *names_ : empty_names(); }

Map Row::to_map() const& {
  Map m;
  m.reserve(values_.size());
  for (size_t i = 0; i < values_.size(); ++i) m.set((*names_)[i], values_[i]);
  return m;
}

Map Row::to_map() && {
  Map m;
  m.reserve(values_.size());
  for (size_t i = 0; i < values_.size(); ++i) m.set((*names_)[i], std::move(values_[i]));
  values_.clear();
  return m;
}

// ---- Cursor ----

Cursor::Cursor(Cursor&& o) noexcept { *this = std::move(o); }

Cursor& Cursor::operator=(Cursor&& o) noexcept {
  if (this != &o) {
    release();
    conn_ = o.conn_;
    stmt_ = o.stmt_;
    sql_ = std::move(o.sql_);
    has_row_ = o.has_row_;
    names_ = std::move(o.names_);
    lastrowid_ = o.lastrowid_;
    rowcount_ = o.rowcount_;
    o.conn_ = nullptr;
    o.stmt_ = nullptr;
    o.has_row_ = false;
  }
  return *this;
}

Cursor::~Cursor() { release(); }

void Cursor::release() {
  if (stmt_ && conn_) conn_->give_back(sql_, stmt_);
  stmt_ = nullptr;
  has_row_ = false;
}

const std::vector<std::string>& Cursor::description() const { return names_ ? *names_ : empty_names(); }

std::optional<Row> Cursor::fetchone() {
  if (!stmt_ || !has_row_) {
    release();
    return std::nullopt;
  }
  int n = sqlite3_column_count(stmt_);
  std::vector<Value> values;
  values.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(column_value(stmt_, i));
  Row row(names_, std::move(values));
  advance();
  return row;
}

void Cursor::advance() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    has_row_ = true;
    return;
  }
  has_row_ = false;
  if (rc != SQLITE_DONE) {
    Connection* c = conn_;
    release();
    c->raise(rc);
  }
  release();
}

bool Columns::is_blob(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_BLOB; }

std::optional<int64_t> Columns::integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

std::string_view Columns::text(int col, std::string& spare) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
  }
  spare = column_value(stmt_, col).text_or_empty();
  return spare;
}

std::vector<Row> Cursor::fetchall() {
  std::vector<Row> rows;
  while (auto r = fetchone()) rows.push_back(std::move(*r));
  return rows;
}

Value Cursor::scalar() {
  auto r = fetchone();
  release();
  if (!r || r->size() == 0) return Value();
  return (*r)[0];
}

Cursor::iterator::iterator(Cursor* c) : c_(c) { ++*this; }

Cursor::iterator& Cursor::iterator::operator++() {
  if (!c_) return *this;
  auto r = c_->fetchone();
  if (r)
    row_ = std::move(*r);
  else
    c_ = nullptr;
  return *this;
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  std::unique_ptr<Connection> c(new Connection());
  c->path_ = path;
  c->owner_ = std::this_thread::get_id();
  // Unless told otherwise SQLite counts every allocation under one
  // process-wide lock; with a connection opened per request, every serving
  // thread would queue on it. Nothing here reads those counts.
  static std::once_flag no_counts;
  std::call_once(no_counts, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  int rc = sqlite3_open_v2(path.c_str(), &c->db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = c->db_ ? sqlite3_errmsg(c->db_) : "unable to open database file";
    if (c->db_) sqlite3_close_v2(c->db_);
    c->db_ = nullptr;
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) throw IntegrityError(msg, rc);
    throw OperationalError(msg, rc);
  }
  sqlite3_extended_result_codes(c->db_, 1);
  sqlite3_busy_handler(c->db_, on_busy, c->db_);
  return c;
}

std::unique_ptr<Connection> Connection::open_memory() { return open(":memory:"); }

Connection::~Connection() { close(); }

void Connection::check_thread() const {
  assert(owner_ == std::this_thread::get_id() && "a connection is used only by the thread that opened it");
}

bool missing_schema(const OperationalError& e) {
  return e.primary_code() == SQLITE_ERROR &&
         (text::contains(e.what(), "no such table") || text::contains(e.what(), "no such column"));
}

void Connection::raise(int rc, const std::string& context) const {
  std::string msg = db_ ? sqlite3_errmsg(db_) : "database is closed";
  if (!context.empty()) msg = context + ": " + msg;
  int ext = db_ ? sqlite3_extended_errcode(db_) : rc;
  if ((ext & 0xFF) != (rc & 0xFF)) ext = rc;
  if ((ext & 0xFF) == SQLITE_CONSTRAINT) throw IntegrityError(msg, ext);
  throw OperationalError(msg, ext);
}

size_t Connection::SqlHash::operator()(const std::string& sql) const {
  constexpr size_t kWhole = 1024, kPiece = 256, kSamples = 8;
  std::hash<std::string_view> h;
  std::string_view v(sql);
  if (v.size() <= kWhole) return h(v);
  size_t out = h(v.substr(0, kPiece)) ^ (h(v.substr(v.size() - kPiece)) * 31) ^ (v.size() * 0x9e3779b97f4a7c15ULL);
  const size_t step = v.size() / (kSamples + 1);
  for (size_t i = 1; i <= kSamples; ++i) out = out * 1099511628211ULL ^ h(v.substr(i * step, 16));
  return out;
}

sqlite3_stmt* Connection::take_statement(const std::string& sql) {
  auto it = idle_.find(sql);
  if (it != idle_.end() && !it->second.empty()) {
    sqlite3_stmt* s = it->second.back();
    it->second.pop_back();
    return s;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) raise(rc);
  if (tail && !only_blank_left(tail)) {
    sqlite3_finalize(stmt);
    throw OperationalError("You can only execute one statement at a time.", SQLITE_MISUSE);
  }
  if (!stmt) throw OperationalError("no statement to execute", SQLITE_MISUSE);
  return stmt;
}

void Connection::give_back(const std::string& sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // A statement outside a transaction held its read lock until now; one
  // that ended a transaction (COMMIT, ROLLBACK, RELEASE) let go of it all.
  if (db_ && sqlite3_get_autocommit(db_)) note_let_go(db_);
  if (!db_) {
    sqlite3_finalize(stmt);
    return;
  }
  // Statements built from changing text (IN lists of any length) must not
  // pile up: past a bound the idle cache starts again.
  if (idle_.size() >= 256 && idle_.find(sql) == idle_.end()) {
    for (auto& [text, pool] : idle_)
      for (auto* s : pool) sqlite3_finalize(s);
    idle_.clear();
  }
  auto& pool = idle_[sql];
  if (pool.size() < 4)
    pool.push_back(stmt);
  else
    sqlite3_finalize(stmt);
}

Cursor Connection::execute(std::string_view sql, const Params& params) {
  if (rewrite_ && !params.empty()) {
    if (auto other = rewrite_(*this, sql, params)) return run(other->sql, params);
  }
  return run(sql, params);
}

Cursor Connection::execute_plain(std::string_view sql, const Params& params) { return run(sql, params); }

Cursor Connection::run(std::string_view sql_view, const Params& params) {
  check_thread();
  if (!db_) throw OperationalError("Cannot operate on a closed database.", SQLITE_MISUSE);
  std::string sql(sql_view);
  bool dml = is_dml(sql);
  if (before_commit_ && !shared_read_ && !sqlite3_get_autocommit(db_)) {
    const std::string kw = first_keyword(sql);
    if (kw == "COMMIT" || kw == "END") run_before_commit();
  }
  if (shared_read_ && (dml || ends_shared_read(sql))) end_shared_read();
  // Prepare first: a statement that cannot be prepared leaves no
  // transaction behind.
  sqlite3_stmt* stmt = take_statement(sql);
  if (!sqlite3_stmt_readonly(stmt)) {
    ++changing_;
    if (shared_read_) {
      try {
        end_shared_read();
      } catch (...) {
        give_back(sql, stmt);
        throw;
      }
    }
  }
  Cursor cur;
  cur.conn_ = this;
  cur.stmt_ = stmt;
  cur.sql_ = std::move(sql);
  if (dml && sqlite3_get_autocommit(db_)) {
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      cur.release();
      raise(rc);
    }
  }
  int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(params.size()) != expected) {
    cur.release();
    throw OperationalError("Incorrect number of bindings supplied. The current statement uses " +
                               std::to_string(expected) + ", and there are " + std::to_string(params.size()) +
                               " supplied.",
                           SQLITE_RANGE);
  }
  try {
    for (size_t i = 0; i < params.size(); ++i) bind_value(stmt, static_cast<int>(i + 1), params[i]);
  } catch (...) {
    cur.release();
    throw;
  }
  int ncol = sqlite3_column_count(stmt);
  if (ncol > 0) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(static_cast<size_t>(ncol));
    for (int i = 0; i < ncol; ++i) names->emplace_back(sqlite3_column_name(stmt, i));
    cur.names_ = std::move(names);
  }
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    cur.has_row_ = true;
  } else if (rc == SQLITE_DONE) {
    cur.has_row_ = false;
  } else {
    // Read the message before the statement is reset.
    std::string msg = sqlite3_errmsg(db_);
    int ext = sqlite3_extended_errcode(db_);
    cur.release();
    if ((ext & 0xFF) == SQLITE_CONSTRAINT) throw IntegrityError(msg, ext);
    throw OperationalError(msg, ext);
  }
  if (dml) {
    cur.rowcount_ = sqlite3_changes64(db_);
    cur.lastrowid_ = sqlite3_last_insert_rowid(db_);
  }
  if (!cur.has_row_) cur.release();
  return cur;
}

void Connection::executemany(std::string_view sql, const std::vector<Params>& rows) {
  for (const auto& p : rows) execute(sql, p);
}

void Connection::executescript(const std::string& script) {
  check_thread();
  commit();
  ++changing_;
  char* err = nullptr;
  const int64_t before = total_changes();
  int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &err);
  if (sqlite3_get_autocommit(db_)) note_let_go(db_);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    int ext = sqlite3_extended_errcode(db_);
    if ((ext & 0xFF) == SQLITE_CONSTRAINT) throw IntegrityError(msg, ext);
    throw OperationalError(msg, ext);
  }
  // The script's statements committed one by one, without the work that
  // goes before a commit: it gets a transaction of its own now.
  if (before_commit_ && sqlite3_get_autocommit(db_) && total_changes() != before) {
    if (run_kept("BEGIN") != SQLITE_OK) return;
    try {
      run_before_commit();
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) raise(rc);
  }
}

void Connection::run_before_commit() {
  if (!before_commit_ || committing_) return;
  committing_ = true;
  try {
    before_commit_(*this);
  } catch (...) {
    committing_ = false;
    throw;
  }
  committing_ = false;
}

void Connection::commit() {
  if (shared_read_) end_shared_read();
  if (!db_ || sqlite3_get_autocommit(db_)) return;
  run_before_commit();
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (sqlite3_get_autocommit(db_)) note_let_go(db_);
  if (rc != SQLITE_OK) raise(rc);
}

void Connection::rollback() {
  if (shared_read_) end_shared_read();
  if (!db_ || sqlite3_get_autocommit(db_)) return;
  // Let go of statements still reading, as SQLite needs for a clean rollback.
  int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  note_let_go(db_);
  if (rc != SQLITE_OK) raise(rc);
}

bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_) && !shared_read_; }

bool Connection::in_shared_read() const { return shared_read_ && db_ && !sqlite3_get_autocommit(db_); }

int Connection::run_kept(const std::string& sql) {
  sqlite3_stmt* stmt = take_statement(sql);
  int rc = sqlite3_step(stmt);
  // Reset here, so the message of a failure is still the connection's.
  give_back(sql, stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

void Connection::begin_shared_read() {
  check_thread();
  if (!db_ || shared_read_ || !sqlite3_get_autocommit(db_)) return;
  // Every request begins and ends one: kept prepared rather than parsed.
  int rc = run_kept("BEGIN");
  if (rc != SQLITE_OK) raise(rc);
  shared_read_ = true;
  t_reading = this;
  // Reading the data version takes the read lock: from here until the read
  // ends no other connection can commit, so what is remembered stays true.
  int64_t version = -1;
  try {
    version = execute_plain("PRAGMA data_version").scalar().as_int();
  } catch (...) {
    end_shared_read();
    throw;
  }
  int64_t changes = total_changes();
  if (version != memo_version_ || changes != memo_changes_ || changing_ != memo_changing_) {
    memo_.clear();
    memo_version_ = version;
    memo_changes_ = changes;
    memo_changing_ = changing_;
  }
}

void Connection::end_shared_read() {
  if (!shared_read_) return;
  shared_read_ = false;
  if (t_reading == this) t_reading = nullptr;
  if (!db_ || sqlite3_get_autocommit(db_)) return;
  // Nothing was written: committing just lets go of the lock. Statements
  // still stepping keep reading on their own.
  if (run_kept("COMMIT") != SQLITE_OK) {
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) raise(rc);
  }
}

std::shared_ptr<const void> Connection::remembered(std::string_view key) const {
  if (!in_shared_read() || changing_ != memo_changing_ || total_changes() != memo_changes_) return nullptr;
  auto it = memo_.find(std::string(key));
  return it == memo_.end() ? nullptr : it->second;
}

void Connection::remember(const std::string& key, std::shared_ptr<const void> value) {
  if (!in_shared_read() || changing_ != memo_changing_ || total_changes() != memo_changes_) return;
  memo_[key] = std::move(value);
}

int64_t Connection::total_changes() const { return db_ ? sqlite3_total_changes64(db_) : 0; }

void Connection::backup(Connection& target) {
  sqlite3_backup* b = sqlite3_backup_init(target.db_, "main", db_, "main");
  if (!b) target.raise(sqlite3_errcode(target.db_));
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) target.raise(rc);
}

namespace {
void call_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  auto* fn = static_cast<std::function<Value(const std::vector<Value>&)>*>(sqlite3_user_data(ctx));
  std::vector<Value> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    sqlite3_value* v = argv[i];
    switch (sqlite3_value_type(v)) {
      case SQLITE_INTEGER:
        args.emplace_back(static_cast<int64_t>(sqlite3_value_int64(v)));
        break;
      case SQLITE_FLOAT:
        args.emplace_back(sqlite3_value_double(v));
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const void* p = sqlite3_value_blob(v);
        args.emplace_back(
            std::string(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_value_bytes(v))));
        break;
      }
      default:
        args.emplace_back();
        break;
    }
  }
  try {
    Value r = (*fn)(args);
    switch (r.kind()) {
      case Value::Kind::Null:
      case Value::Kind::Undefined:
        sqlite3_result_null(ctx);
        break;
      case Value::Kind::Bool:
      case Value::Kind::Int:
        sqlite3_result_int64(ctx, r.as_int());
        break;
      case Value::Kind::Real:
        sqlite3_result_double(ctx, r.as_real());
        break;
      default: {
        std::string s = r.str();
        sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}
}  // namespace

void Connection::create_function(const std::string& name, int nargs, std::function<Value(const std::vector<Value>&)> fn,
                                 bool deterministic) {
  functions_.push_back(std::make_unique<std::function<Value(const std::vector<Value>&)>>(std::move(fn)));
  int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | (deterministic ? SQLITE_DETERMINISTIC : 0);
  int rc = sqlite3_create_function_v2(db_, name.c_str(), nargs, flags, functions_.back().get(), call_function, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) raise(rc);
}

void Connection::stop_when(std::function<bool()> gone) {
  check_thread();
  gone_ = std::move(gone);
  if (!db_) return;
  if (!gone_) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return;
  }
  // Asked every few thousand virtual machine steps: often enough that an
  // abandoned page stops within a millisecond or so, seldom enough that the
  // question (a system call) costs nothing a page would notice.
  constexpr int STEPS = 20000;
  sqlite3_progress_handler(
      db_, STEPS, [](void* self) { return static_cast<Connection*>(self)->gone_() ? 1 : 0; }, this);
}

void Connection::close() {
  if (t_reading == this) t_reading = nullptr;
  if (db_ && gone_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  gone_ = nullptr;
  shared_read_ = false;
  memo_.clear();
  if (!db_) return;
  for (auto& [sql, pool] : idle_)
    for (auto* s : pool) sqlite3_finalize(s);
  idle_.clear();
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3* closed = db_;
  sqlite3_close_v2(db_);
  db_ = nullptr;
  note_let_go(closed);
}

}  // namespace kr::db
