// Small file services of the backups folder, shared with restore and erase.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace kr::backups {

namespace fs = std::filesystem;

// Removes the staged uploads ("staged-..." files) of the backups folder:
// all of them (no age, or 0), or with `older_than` (seconds) only those
// modified longer ago than that. A file that can't be removed is skipped. Returns how many
// were chosen; 0 when the folder doesn't exist.
int clear_staged(std::optional<double> older_than = std::nullopt);
// The snapshot's ".files" folder: its path plus ".files". Touches nothing.
fs::path sidecar(const fs::path& snapshot_path);
// Removes each file, ignoring every file-system error.
void remove_quietly(std::initializer_list<fs::path> paths);
// Removes a folder and everything in it, going on past entries that can't
// be removed; never throws.
void remove_tree_quietly(const fs::path& path);
// The two lines of the backup guide that tell how to put a backup back by
// hand, each ending in CR LF, with "{db}" left for the database file name.
std::string by_hand();
// Creates `path` as a new, empty file only its owner may read and write,
// never opening one that is there: false when something already has that
// name; other file-system errors are thrown.
bool create_private(const fs::path& path);
// Whether `path` is the data folder's live database: the same absolute,
// normalised path, or the same file reached another way (a linked folder).
bool is_live_database(const fs::path& path);

}  // namespace kr::backups
