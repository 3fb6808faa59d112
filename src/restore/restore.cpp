#include "restore/restore.h"

#include <sqlite3.h>

#include <atomic>

#include "access/access.h"
#include "backups/backups.h"
#include "backups/prune.h"
#include "backups/services.h"
#include "core/log.h"
#include "core/text.h"
#include "db/db.h"
#include "db/outside.h"
#include "paths/paths.h"
#include "secrets/secrets.h"

namespace kr::restore {

namespace {

std::atomic<void (*)()> g_after_copy{nullptr};
std::atomic<void (*)()> g_relock{nullptr};

// The swap check: every file restore flips which business's documents are
// in the stores, so an ordinary snapshot older than an odd number of them
// would pair its records with the other business's files.
void refuse_across_a_swap(const fs::path& chosen) {
  const auto when = backups::mtime_of(chosen);
  std::vector<backups::SnapshotFile> later;
  for (auto& f : backups::snapshot_files())
    if (when && f.mtime > *when && text::starts_with(backups::reason(f.path), backups::FILE_RESTORE))
      later.push_back(f);
  if (later.size() % 2 == 0) return;
  const auto& newest = later.front();
  throw Refused(
      "A backup file was restored after this snapshot. To go back to before that, first restore the "
      "snapshot marked '" +
      backups::reason(newest.path) + "' (" + newest.path.filename().string() +
      "): it brings back that business's files too. Then this one can be restored.");
}

}  // namespace

namespace seams {
void set_after_copy(void (*fn)()) { g_after_copy.store(fn); }
void set_relock(void (*fn)()) { g_relock.store(fn); }
}  // namespace seams

void write_live(const fs::path& path, bool& copied) {
  copied = false;
  auto source = db::open_outside_read_only(path);
  std::unique_ptr<db::Connection> live;
  try {
    // A plain connection: the program's views and triggers have no place
    // in a file that is about to be replaced page by page.
    live = db::Connection::open(paths::db_path());
    sqlite3_busy_timeout(live->handle(), 15000);
    source->backup(*live);
    copied = true;
    // The copy brings the snapshot's rollback journal along; the live file
    // keeps its write-ahead log, so saves and pages don't wait for each
    // other again.
    live->execute_plain("PRAGMA journal_mode = WAL");
    backups::LAST_RESTORE = false;
    if (auto fn = g_after_copy.load()) fn();
    try {
      access::new_session_epoch(*live);
      live->commit();
      backups::LAST_RESTORE = true;
    } catch (const db::DbError& e) {
      log::warning("restore: sign-ins not reset: " + log::repr(e));
    }
  } catch (...) {
    if (live) live->close();
    source->close();
    throw;
  }
  live->close();
  source->close();
}

void relock_secrets() {
  if (auto fn = g_relock.load()) return fn();
  if (!secrets::data_key()) return;
  auto conn = db::connect();
  try {
    secrets::relock(*conn);
    conn->commit();
  } catch (...) {
    conn->close();
    throw;
  }
  conn->close();
}

Restored restore(const std::optional<std::string>& name) {
  const fs::path path = safe(name);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) throw NotFound(*name);
  if (auto problem = backups::check_snapshot(path)) throw Refused(*problem);
  const bool from_file = text::starts_with(backups::reason(path), backups::FILE_RESTORE);
  if (!from_file) refuse_across_a_swap(path);

  const std::string reason = from_file ? std::string(backups::FILE_RESTORE) + " (undo)" : "pre-restore";
  const std::optional<fs::path> safety = backups::snapshot(reason, path);
  Restored out{path, safety ? std::optional<std::string>(safety->filename().string()) : std::nullopt};

  bool copied = false;
  try {
    write_live(path, copied);
  } catch (const std::exception& e) {
    if (copied) {
      // The records are the chosen snapshot's now, whatever failed after:
      // the safety snapshot is the way back and stays.
      std::throw_with_nested(backups::RestoreIncomplete(
          "The records were restored from " + *name + ", but the restore stopped part-way (" + e.what() +
          "). Restore " + out.safety.value_or("the snapshot taken just before") + " to go back."));
    }
    // An undo that never happened mustn't count in later swap checks.
    if (from_file && safety) backups::remove_quietly({*safety, fs::path(safety->string() + ".txt")});
    throw;
  }

  try {
    if (from_file && safety)
      for (const auto& [label, folder] : stores(true)) empty_folder(folder, backups::sidecar(*safety) / label);
    return_files(backups::sidecar(path));
  } catch (const std::exception& e) {
    std::throw_with_nested(backups::RestoreIncomplete(
        "The records were restored from " + *name + ", but putting the files back stopped (" + e.what() +
        "). Close any program that has one of the app's files open, then restore " + *name + " again; or restore " +
        out.safety.value_or("the snapshot taken just before") + " to go back."));
  }

  try {
    relock_secrets();
  } catch (const std::exception& e) {
    // Every start locks them again, so the restore still stands.
    log::warning("restore: secrets not locked again: " + log::repr(e));
  }
  return out;
}

}  // namespace kr::restore
