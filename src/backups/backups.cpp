// Snapshots of the live database.
#include "backups/backups.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/clock.h"
#include "db/connection.h"
#include "paths/paths.h"

namespace kr::backups {

namespace {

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
      {
        auto to = db::Connection::open(part);
        copy_all(*from, *to);
      }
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

}  // namespace kr::backups
