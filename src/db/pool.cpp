#include "db/pool.h"

#include <sys/stat.h>

#include <vector>

#include "core/log.h"

namespace kr::db {
namespace {

// The temporary schema's version: it moves with every temporary object made
// or dropped (holding views included), and reading it takes no lock on the
// database file.
int64_t temp_version(Connection& conn) { return conn.execute_plain("PRAGMA temp.schema_version").scalar().as_int(); }

bool file_id(const std::filesystem::path& path, dev_t& dev, ino_t& ino) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

// Syncs the write-ahead log (or journal) of `conn` to the disk: every
// change committed on it so far is then safe from a power cut.
void sync_log(Connection& conn) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods)
    return;
  int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) conn.raise(rc, "the saved changes couldn't be written to the disk");
}

}  // namespace

Pool::Pool(Opener open, std::size_t keep) : open_(std::move(open)), keep_(keep) {}

Pool::~Pool() {
  // Kept connections may belong to threads that are gone; closing needs no
  // particular thread.
  for (auto& [id, kept] : idle_) kept.conn->close();
}

std::unique_ptr<Connection> Pool::take() {
  std::unique_ptr<Connection> kept;
  Mark mark;
  {
    std::lock_guard lock(mu_);
    auto it = idle_.find(std::this_thread::get_id());
    // A thread with none of its own takes the one used last: a connection
    // has no thread of its own once given back, and a new one costs
    // milliseconds of views and triggers.
    if (it == idle_.end())
      for (auto other = idle_.begin(); other != idle_.end(); ++other)
        if (it == idle_.end() || other->second.used > it->second.used) it = other;
    if (it != idle_.end()) {
      kept = std::move(it->second.conn);
      idle_.erase(it);
      mark = marks_[kept.get()];
    }
  }
  if (kept) {
    dev_t dev = 0;
    ino_t ino = 0;
    // The file was replaced (a restore) or removed: start afresh.
    if (file_id(kept->path(), dev, ino) && dev == mark.dev && ino == mark.ino) {
      kept->belong_to_this_thread();
      std::lock_guard lock(mu_);
      marks_[kept.get()].lent_changing = kept->changing_statements();
      return kept;
    }
    kept->close();
    std::lock_guard lock(mu_);
    marks_.erase(kept.get());
  }
  auto conn = open_();
  lend_new(*conn);
  return conn;
}

void Pool::lend_new(Connection& conn) {
  // A request may commit several times (its one-time code, the change, the
  // activity log); syncing the log at each commit made every saving request
  // wait for the disk several times while holding the write lock. Its
  // commits are synced together when it gives the connection back, before
  // it is answered, so whatever a person was told is saved is on the disk.
  conn.execute_plain("PRAGMA synchronous = NORMAL");
  Mark made;
  file_id(conn.path(), made.dev, made.ino);
  made.temp_version = temp_version(conn);
  made.lent_changing = conn.changing_statements();
  made.made = true;
  std::lock_guard lock(mu_);
  marks_[&conn] = made;
}

void Pool::adopt(std::unique_ptr<Connection> conn) {
  if (!conn || conn->closed()) return;
  try {
    lend_new(*conn);
  } catch (const std::exception& e) {
    log::warning(std::string("the start's database connection couldn't be kept: ") + e.what());
    conn->close();
    return;
  }
  give_back(std::move(conn));
}

bool Pool::still_good(Connection& conn, const Mark& mark) {
  if (conn.closed() || !mark.made) return false;
  try {
    conn.end_shared_read();
    if (conn.in_transaction()) conn.rollback();
    if (conn.books_open != 0 || conn.sales_open != 0) return false;
    // A statement still stepping (a cursor kept past the request) holds a
    // read lock on the file that would stop every writer: with no
    // transaction left, the file is still being read only through one.
    if (sqlite3_txn_state(conn.handle(), "main") != SQLITE_TXN_NONE) return false;
    if (conn.money_watched) {
      // Nobody is named for the money history at the start of a request.
      conn.execute_plain("UPDATE temp._who SET name = NULL, active = 0");
      if (conn.in_transaction()) conn.commit();
      conn.money_watched = false;
    }
    // Temporary objects come and go only through statements that change
    // the schema; a connection that ran none needn't be asked.
    if (conn.changing_statements() != mark.lent_changing && temp_version(conn) != mark.temp_version) return false;
    int fk = 0;
    if (sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &fk) != SQLITE_OK || fk != 1) return false;
    return !conn.in_transaction();
  } catch (const std::exception& e) {
    log::warning(std::string("a request's database connection couldn't be kept: ") + e.what());
    return false;
  }
}

void Pool::discard(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  {
    std::lock_guard lock(mu_);
    marks_.erase(conn.get());
  }
  conn->close();
}

void Pool::close_kept() {
  std::unordered_map<std::thread::id, Kept> closing;
  {
    std::lock_guard lock(mu_);
    closing.swap(idle_);
    for (auto& [id, kept] : closing) marks_.erase(kept.conn.get());
  }
  for (auto& [id, kept] : closing) {
    try {
      kept.conn->close();
    } catch (...) {
    }
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  Mark mark;
  {
    std::lock_guard lock(mu_);
    auto it = marks_.find(conn.get());
    if (it != marks_.end()) mark = it->second;
  }
  if (mark.made && !conn->closed() && conn->changing_statements() != mark.lent_changing) {
    try {
      sync_log(*conn);
    } catch (...) {
      conn->close();
      std::lock_guard lock(mu_);
      marks_.erase(conn.get());
      throw;
    }
  }
  if (!still_good(*conn, mark)) {
    conn->close();
    std::lock_guard lock(mu_);
    marks_.erase(conn.get());
    return;
  }
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mu_);
    auto me = std::this_thread::get_id();
    if (auto it = idle_.find(me); it != idle_.end()) {
      marks_.erase(it->second.conn.get());
      closing.push_back(std::move(it->second.conn));
      idle_.erase(it);
    }
    // Threads that served once and went (background work) don't keep a
    // connection from the threads that serve all day.
    while (idle_.size() >= keep_) {
      auto oldest = idle_.begin();
      for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if (it->second.used < oldest->second.used) oldest = it;
      marks_.erase(oldest->second.conn.get());
      closing.push_back(std::move(oldest->second.conn));
      idle_.erase(oldest);
    }
    idle_[me] = Kept{std::move(conn), std::chrono::steady_clock::now()};
  }
  for (auto& c : closing) c->close();
}

}  // namespace kr::db
