// The one way the backups copy the live database.
#pragma once

#include <filesystem>

namespace kr::db {
class Connection;
}

namespace kr::backups {

// Copies the database that `from` (a plain connection to `live`) reads into
// the file `into` (replaced), as one committed state: under a read lock the
// file's bytes (with the rollback journal, the file only changes under an
// exclusive lock, which no writer gets while the read lock is held), or
// SQLite's online backup for a write-ahead-log database. Waits out a long
// write rather than failing. Errors reach the caller.
void copy_database(db::Connection& from, const std::filesystem::path& live, const std::filesystem::path& into);

// Removes the database copies a full backup leaves in the backups folder
// when the program was stopped while writing one ("_archive_..." files).
void sweep_archive_copies();

}  // namespace kr::backups
