// kr::backups: restorable copies of the live database.
//
// A snapshot is a complete SQLite file in the data folder's "backups"
// folder, named backup-YYYYMMDD-HHMMSS-mmm.db after the local moment it was
// started, with a one-line note beside it (the same name plus ".txt") that
// says why it was taken. The copy is written under a ".part" name and moved
// into place, so a snapshot file is never half written. Ordering, age and
// day of a snapshot come from its file's modification time.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace kr::backups {

namespace fs = std::filesystem;

// The newest ordinary snapshots pruning always keeps.
inline constexpr int KEEP = 12;
// The window, in days, of the one-a-day and protected-reason keep rules.
inline constexpr int KEEP_DAYS = 30;
// The reason of the snapshot a restore from a backup file takes first.
inline constexpr const char* FILE_RESTORE = "before restoring a backup file";

// A backup file that can't be restored; nothing was changed.
class BackupFileError : public kr::Error {
 public:
  using kr::Error::Error;
};
// A locked backup arrived without its password (a kind of
// BackupFileError: catch it first).
class NeedsPassword : public BackupFileError {
 public:
  using BackupFileError::BackupFileError;
};

// The refusal of an upload that isn't a full backup at all.
inline constexpr const char* NOT_A_BACKUP = "That file isn't a Kestrum backup, so nothing was changed.";
// The refusal of a backup that can't be read back intact.
inline constexpr const char* DAMAGED =
    "That backup file is damaged (perhaps a copy or download that didn't finish), so nothing was changed. Try "
    "another copy of it, or an older backup.";
// The top folders a full backup zip may hold besides its two top files.
inline constexpr const char* TOP[] = {"COAs", "Receipts", "Packing photos", "branding"};
// The meta keys that belong to this computer rather than to the business:
// a restored business keeps this computer's values of them.
inline constexpr const char* PC_KEYS[] = {"lan_access",        "lan_port",      "lan_keep_awake",
                                          "run_in_background", "backup_folder", "backup_on_launch"};
// How long an unconfirmed staged upload survives the next upload.
inline constexpr int STAGED_KEEP_SECONDS = 3600;
// The records were restored, but moving the documents back stopped part-way.
class RestoreIncomplete : public kr::Error {
 public:
  using kr::Error::Error;
};
// The records were erased, but the file work after it failed part-way;
// `snapshot` names the snapshot whose restore undoes the erase (none when
// the erase was permanent).
class EraseIncomplete : public kr::Error {
 public:
  EraseIncomplete(const std::string& detail, std::optional<std::string> snapshot)
      : kr::Error(detail), detail(detail), snapshot(std::move(snapshot)) {}
  std::string detail;
  std::optional<std::string> snapshot;
};

// Whether the last write-back of a restore ended everyone's sign-ins.
inline std::atomic<bool> LAST_RESTORE{false};

// The data folder's "backups" folder (read afresh at each call).
fs::path backup_dir();
// Makes the backups folder (and its parents) when missing; returns it.
// File-system errors reach the caller.
fs::path ensure_dir();
// "YYYYMMDD-HHMMSS-mmm" of the local clock now (milliseconds rounded down).
std::string ts();
// Whether `name` is a snapshot's whole file name:
// backup-<8 digits>-<6 digits>-<3 digits>.db, ASCII digits only.
bool is_snapshot_name(std::string_view name);

// Copies the live database into a new snapshot, writes its note
// ("<local time>  <reason>\n") and prunes by the keep rules, leaving `keep`
// (compared as an absolute path) in place whatever they say. The copy is
// one committed state of the database, taken under a read lock on the file
// (so it waits out a write being committed): the file's bytes under the
// rollback journal, SQLite's online backup under a write-ahead log. It is
// on disk before it takes its name, and its name is never another
// snapshot's. Returns the snapshot's path, or nullopt (making nothing, not
// even the folder) when there is no database file yet. A failed copy
// removes its ".part" file and journal and passes the error on, with no
// note; a note that can't be written is left out; a pruning failure is
// logged and the snapshot still stands.
std::optional<fs::path> snapshot(const std::string& reason = "manual",
                                 const std::optional<fs::path>& keep = std::nullopt);

// For tests only: while one lives, every snapshot fails with kr::Error
// `message` before anything is written.
class FailSnapshots {
 public:
  explicit FailSnapshots(std::string message);
  ~FailSnapshots();
  FailSnapshots(const FailSnapshots&) = delete;
  FailSnapshots& operator=(const FailSnapshots&) = delete;
};

// Once per launch, before the database is opened: removes staged uploads
// and leftover archive copies, then takes a "startup" snapshot unless the
// newest snapshot is under an hour old. A newest snapshot dated in the
// future counts as due (the clock was set back), and the log says so.
std::optional<fs::path> snapshot_on_startup();

// A snapshot as listed: its path, modification time and size, each read once.
struct SnapshotFile {
  fs::path path;
  clock::TimePoint mtime;
  uintmax_t size = 0;
};
// Every snapshot in the backups folder, newest first by modification time;
// one that vanishes while it is read is passed over. Empty when the folder
// doesn't exist.
std::vector<SnapshotFile> snapshot_files();
std::vector<fs::path> snapshot_paths();
// The reason in the note beside the snapshot at `path`: the text after the
// first two blanks, stripped (the whole text, stripped, when there are
// none); "" when the note is missing or unreadable. A note that isn't UTF-8
// reads with replacement characters.
std::string reason(const fs::path& path);

// The sentence shown when an uploaded file has gone from its folder: where
// a copy is kept and how to bring it back. `folder` is the store's folder
// name ("Receipts"); a stored name, when given, is named as the file to
// upload.
std::string find_file_help(const std::string& folder, const std::optional<std::string>& stored_name = std::nullopt);

// The modification time of `path`, or nullopt when it isn't there.
// Other file-system errors are thrown.
std::optional<clock::TimePoint> mtime_of(const fs::path& path);

}  // namespace kr::backups
