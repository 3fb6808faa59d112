// What a restore from a backup file checks before it changes anything, and
// what it tells the owner to set up again afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kr::restore {

namespace fs = std::filesystem;

using MetaValues = std::map<std::string, std::optional<std::string>>;

// Each of `keys` with its text in the meta table of the database file at
// `path` (opened read-only, never created), or nullopt; every key nullopt
// when the table can't be read. A file that can't be opened is db::DbError.
MetaValues meta_of(const fs::path& path, const std::vector<std::string>& keys);

// What the owner sets up again after restoring the backup database
// `staged_db`, in this order, each at most once: "woo" (a store without its
// key secret), "ezformz" (a connection in use without its API key),
// "email" (email settings without the password), "backup_folder" (the
// backup had one, this computer, `ours_before`, has none). Settings that
// aren't JSON objects count as absent; an unreadable meta table gives an
// empty list; a file that can't be opened is db::DbError.
std::vector<std::string> redo_list(const fs::path& staged_db, const MetaValues& ours_before);

// Refuses (backups::BackupFileError, with the sizes in GB) unless the data
// folder's disk has room for the zip's files as its directory declares
// them, the staged and the live database, and 200 MiB more.
void room_for(const fs::path& zpath, const fs::path& dbpath);

// The bytes an ordinary user may still write on the data folder's disk.
uint64_t free_space();

namespace seams {
// Replaces free_space's measure; nullptr puts the real one back.
void set_free_space(uint64_t (*fn)());
}  // namespace seams

}  // namespace kr::restore
