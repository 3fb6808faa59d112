// Snapshots of the live database.
#include "backups/backups.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/clock.h"
#include "core/text.h"
#include "db/connection.h"
#include "paths/paths.h"

namespace kr::backups {

namespace {

bool busy(const db::DbError& e) {
  const int code = e.primary_code();
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Runs the whole copy as one backup step, waiting while another connection
// holds the file: a snapshot waits for a long write rather than failing.
void copy_all(db::Connection& from, db::Connection& to) {
  sqlite3_backup* b = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (!b) to.raise(sqlite3_errcode(to.handle()));
  int rc;
  while (true) {
    rc = sqlite3_backup_step(b, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) to.raise(rc, "backup");
}

// Takes a read lock on the file through `from`, waiting out a long write.
void begin_read(db::Connection& from) {
  while (true) {
    try {
      from.execute_plain("BEGIN");
      from.execute_plain("SELECT count(*) FROM sqlite_master").scalar();
      return;
    } catch (const db::DbError& e) {
      if (from.in_transaction()) from.rollback();
      if (!busy(e)) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// Makes what was written to `path` durable before it is named a snapshot.
void sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fs::filesystem_error("cannot open the snapshot to sync it", path, {errno, std::generic_category()});
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw fs::filesystem_error("cannot sync the snapshot", path, {err, std::generic_category()});
}

// Copies the live file byte for byte into `part` while `from` holds a read
// lock on it. With the rollback journal the file itself only changes under
// an exclusive lock, which no writer gets while any read lock is held, so
// the bytes are one committed state of the database: the same as SQLite's
// online backup gives, at the speed of a file copy (the kernel copies the
// pages, the backup walks them one by one). A write-ahead-log database
// keeps committed pages beside the file, so there this says no (false) and
// copies nothing.
bool copy_file_locked(db::Connection& from, const fs::path& live, const fs::path& part) {
  begin_read(from);
  try {
    const std::string mode = text::ascii_lower(from.execute_plain("PRAGMA journal_mode").scalar().str());
    if (mode == "wal") {
      from.rollback();
      return false;
    }
    fs::copy_file(live, part);
    from.rollback();
  } catch (...) {
    if (from.in_transaction()) from.rollback();
    throw;
  }
  return true;
}

}  // namespace

fs::path backup_dir() { return paths::data_dir() / "backups"; }

fs::path ensure_dir() {
  fs::path dir = backup_dir();
  fs::create_directories(dir);
  return dir;
}

std::string ts() {
  auto l = clock::to_local(clock::now());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d-%03d", l.day.year, l.day.month, l.day.day, l.hour, l.minute,
                l.second, l.millis);
  return buf;
}

std::optional<fs::path> snapshot(const std::string& reason) {
  const fs::path& live = paths::db_path();
  if (!fs::exists(live)) return std::nullopt;
  fs::path dir = ensure_dir();
  // Two snapshots taken within one millisecond would share a name and the
  // second would replace the first: wait for a free name.
  fs::path dest = dir / ("backup-" + ts() + ".db");
  while (fs::exists(dest)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dest = dir / ("backup-" + ts() + ".db");
  }
  fs::path part = dest;
  part += ".part";
  {
    auto from = db::Connection::open(live);
    sqlite3_busy_timeout(from->handle(), 5000);
    try {
      if (!copy_file_locked(*from, live, part)) {
        auto to = db::Connection::open(part);
        copy_all(*from, *to);
      }
      sync_file(part);
      fs::rename(part, dest);
    } catch (...) {
      std::error_code ec;
      fs::remove(part, ec);
      fs::path journal = part;
      journal += "-journal";
      fs::remove(journal, ec);
      throw;
    }
  }
  fs::path note = dest;
  note += ".txt";
  std::ofstream out(note, std::ios::binary | std::ios::trunc);
  if (out) out << clock::now_iso() << "  " << reason << "\n";
  return dest;
}

std::string find_file_help(const std::string& folder, const std::optional<std::string>& stored_name) {
  return "If you no longer have it, it's in a full backup made before it went (a .zip or .krbackup in your backup "
         "folder or Downloads). Bring the whole business back to that day with Backups \u2192 Restore from a backup "
         "file, or open the backup (a locked one under Backups \u2192 Open a Locked Backup) and upload the file "
         "from its " +
         folder + " folder" + (stored_name && !stored_name->empty() ? " as " + *stored_name : std::string()) + " here.";
}

}  // namespace kr::backups
