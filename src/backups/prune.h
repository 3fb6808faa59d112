// Keeping the backups folder in bounds, listing it, and checking a file
// before it is restored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backups/backups.h"

namespace kr::backups {

// Removes the snapshots the keep rules no longer need. Of the ordinary
// snapshots (without a ".files" folder) it keeps the `keep` newest, the
// newest of each local day within the last KEEP_DAYS days, and those within
// that window whose reason begins "before erasing" or FILE_RESTORE; the
// rest go with their notes. A snapshot with a ".files" folder goes (with
// its note and folder) only when its reason begins FILE_RESTORE and it is
// older than the window. `protect` (compared as an absolute path) always
// stays. Files already gone, or that can't be removed, are passed over.
void prune(int keep = KEEP, const std::optional<fs::path>& protect = std::nullopt);

struct SnapshotRecord {
  std::string name;
  clock::Local when;
  uintmax_t size = 0;
  std::string reason;
  bool has_files = false;
};
// Every snapshot, newest first; empty when there are none.
std::vector<SnapshotRecord> list_snapshots();

// Why the database file at `path` can't be restored, or nullopt when it
// can. Opens it read-only and never changes it.
std::optional<std::string> check_snapshot(const fs::path& path);

}  // namespace kr::backups
