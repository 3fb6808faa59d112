// kr::backups: restorable copies of the live database.
//
// A snapshot is a complete SQLite file in the data folder's "backups"
// folder, named backup-YYYYMMDD-HHMMSS-mmm.db after the local moment it was
// started, with a one-line note beside it (the same name plus ".txt") that
// says why it was taken. The copy is written under a ".part" name and moved
// into place, so a snapshot file is never half written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kr::backups {

namespace fs = std::filesystem;

// The data folder's "backups" folder.
fs::path backup_dir();
// Makes the backups folder (and its parents) when missing; returns it.
// File-system errors reach the caller.
fs::path ensure_dir();
// "YYYYMMDD-HHMMSS-mmm" of the local clock now.
std::string ts();

// Copies the live database into a new snapshot and writes its note
// ("<local time>  <reason>\n"). The copy is one committed state of the
// database, taken under a read lock on the file (so it waits out a write
// being committed, and a write lock held elsewhere is held no longer than
// the copy): the file's bytes under the rollback journal, SQLite's online
// backup under a write-ahead log. It is on disk before it takes its name.
// Returns the snapshot's path, or nullopt (making nothing) when there is no
// database file yet. A failed copy removes its ".part" file and passes the
// error on; a note that cannot be written is left out.
std::optional<fs::path> snapshot(const std::string& reason = "manual");

// The sentence shown when an uploaded file has gone from its folder: where
// a copy is kept and how to bring it back. `folder` is the store's folder
// name ("Receipts"); a stored name, when given, is named as the file to
// upload.
std::string find_file_help(const std::string& folder, const std::optional<std::string>& stored_name = std::nullopt);

}  // namespace kr::backups
