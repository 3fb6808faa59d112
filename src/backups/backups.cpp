// Snapshots of the live database.
#include "backups/backups.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "backups/copy.h"
#include "backups/prune.h"
#include "backups/services.h"
#include "core/clock.h"
#include "core/log.h"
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
    fs::copy_file(live, part, fs::copy_options::overwrite_existing);
    from.rollback();
  } catch (...) {
    if (from.in_transaction()) from.rollback();
    throw;
  }
  return true;
}

}  // namespace

void copy_database(db::Connection& from, const fs::path& live, const fs::path& into) {
  if (!copy_file_locked(from, live, into)) {
    auto to = db::Connection::open(into);
    copy_all(from, *to);
  }
}

fs::path backup_dir() { return paths::data_dir() / "backups"; }

fs::path ensure_dir() {
  fs::path dir = backup_dir();
  fs::create_directories(dir);
  return dir;
}

namespace {

std::string stamp_of(clock::TimePoint t) {
  auto l = clock::to_local(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d-%03d", l.day.year, l.day.month, l.day.day, l.hour, l.minute,
                l.second, l.millis);
  return buf;
}

}  // namespace

std::string ts() { return stamp_of(clock::now()); }

bool is_snapshot_name(std::string_view name) {
  // backup-DDDDDDDD-DDDDDD-DDD.db
  static constexpr std::string_view shape = "backup-########-######-###.db";
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '#') {
      if (name[i] < '0' || name[i] > '9') return false;
    } else if (name[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

std::optional<clock::TimePoint> mtime_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw fs::filesystem_error("can't read the file's time", path, {errno, std::generic_category()});
  }
  return clock::TimePoint(std::chrono::duration_cast<clock::TimePoint::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::vector<SnapshotFile> snapshot_files() {
  std::vector<SnapshotFile> out;
  const fs::path dir = backup_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_snapshot_name(it->path().filename().string())) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile by another prune
      throw fs::filesystem_error("can't read the snapshot", it->path(), {errno, std::generic_category()});
    }
    SnapshotFile f;
    f.path = it->path();
    f.mtime = clock::TimePoint(std::chrono::duration_cast<clock::TimePoint::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    f.size = static_cast<uintmax_t>(st.st_size);
    out.push_back(std::move(f));
  }
  if (ec) throw fs::filesystem_error("can't list the backups folder", dir, ec);
  std::stable_sort(out.begin(), out.end(),
                   [](const SnapshotFile& a, const SnapshotFile& b) { return a.mtime > b.mtime; });
  return out;
}

std::vector<fs::path> snapshot_paths() {
  std::vector<fs::path> out;
  for (auto& f : snapshot_files()) out.push_back(std::move(f.path));
  return out;
}

std::string reason(const fs::path& path) {
  fs::path note = path;
  note += ".txt";
  std::ifstream in(note, std::ios::binary);
  if (!in) return "";
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return "";
  body = text::valid_utf8_or_replaced(body);
  auto sep = body.find("  ");
  return text::strip(sep == std::string::npos ? std::string_view(body) : std::string_view(body).substr(sep + 2));
}

namespace {

// Snapshot names are chosen one at a time across the process: with the
// ".part" file created exclusively, two snapshots never share a copy in
// progress and a rename never lands on another snapshot.
std::mutex& name_mutex() {
  static std::mutex m;
  return m;
}

// Picks a free snapshot name and creates its ".part" file (empty, owner
// only). A name whose snapshot exists, or whose ".part" is held (by another
// snapshot or left by a crash), takes the next millisecond's stamp.
fs::path claim_part(const fs::path& dir, fs::path& dest) {
  std::lock_guard<std::mutex> lock(name_mutex());
  auto at = std::chrono::time_point_cast<std::chrono::milliseconds>(clock::now());
  while (true) {
    dest = dir / ("backup-" + stamp_of(at) + ".db");
    fs::path part = dest;
    part += ".part";
    std::error_code ec;
    if (!fs::exists(dest, ec) && !ec && create_private(part)) return part;
    // The next millisecond's stamp, even when the clock stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    at = std::max(at + std::chrono::milliseconds(1),
                  std::chrono::time_point_cast<std::chrono::milliseconds>(clock::now()));
  }
}

}  // namespace

namespace {
std::mutex g_fail_mu;
std::optional<std::string> g_fail_message;
}  // namespace

FailSnapshots::FailSnapshots(std::string message) {
  std::lock_guard lock(g_fail_mu);
  g_fail_message = std::move(message);
}
FailSnapshots::~FailSnapshots() {
  std::lock_guard lock(g_fail_mu);
  g_fail_message.reset();
}

std::optional<fs::path> snapshot(const std::string& reason, const std::optional<fs::path>& keep) {
  {
    std::lock_guard lock(g_fail_mu);
    if (g_fail_message) throw kr::Error(*g_fail_message);
  }
  const fs::path& live = paths::db_path();
  if (!fs::exists(live)) return std::nullopt;
  fs::path dir = ensure_dir();
  fs::path dest;
  fs::path part = claim_part(dir, dest);
  try {
    auto from = db::Connection::open(live);
    sqlite3_busy_timeout(from->handle(), 5000);
    copy_database(*from, live, part);
    sync_file(part);
    fs::rename(part, dest);
  } catch (...) {
    fs::path journal = part;
    journal += "-journal";
    remove_quietly({part, journal});
    throw;
  }
  fs::path note = dest;
  note += ".txt";
  {
    std::ofstream out(note, std::ios::binary | std::ios::trunc);
    if (out) out << clock::now_iso() << "  " << reason << "\n";
  }
  try {
    prune(KEEP, keep);
  } catch (const std::exception& e) {
    log::warning(std::string("pruning the snapshots failed (the new snapshot stands): ") + e.what());
  }
  return dest;
}

std::optional<fs::path> snapshot_on_startup() {
  clear_staged();
  sweep_archive_copies();
  auto latest = snapshot_files();
  if (!latest.empty()) {
    const auto age = clock::now() - latest.front().mtime;
    if (age < std::chrono::seconds(0)) {
      log::info("the newest snapshot is dated in the future (was the clock set back?): taking one now");
    } else if (age < std::chrono::seconds(3600)) {
      return std::nullopt;
    }
  }
  return snapshot("startup");
}

std::string find_file_help(const std::string& folder, const std::optional<std::string>& stored_name) {
  return "If you no longer have it, it's in a full backup made before it went (a .zip or .krbackup in your backup "
         "folder or Downloads). Bring the whole business back to that day with Backups \u2192 Restore from a backup "
         "file, or open the backup (a locked one under Backups \u2192 Open a Locked Backup) and upload the file "
         "from its " +
         folder + " folder" + (stored_name && !stored_name->empty() ? " as " + *stored_name : std::string()) + " here.";
}

}  // namespace kr::backups
