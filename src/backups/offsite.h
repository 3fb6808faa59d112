// Full backups saved into a folder the owner chose (a USB drive, a synced
// folder, a share), and what that folder holds of ours.
//
// Ours are only the files whose whole name is
// Kestrum-backup-<8 digits>-<4 digits>[<2 digits>][-<counter>].(zip|krbackup)
// (case counting): nothing else in the folder is read, counted or removed.
// The newest is the greatest name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup_lock/backup_lock.h"
#include "core/clock.h"
#include "core/error.h"

namespace kr::backups {

namespace fs = std::filesystem;

// How many of ours a folder keeps after each save.
inline constexpr int KEEP_OFFSITE = 10;

// A save refused before anything was written; the message (lower case but
// for the blank-folder one) follows the caller's lead-in.
class SaveRefused : public kr::Error {
 public:
  using kr::Error::Error;
};
// The folder couldn't be made or reached, or the backup couldn't be written
// there; the message carries the system's words.
class SaveFsError : public kr::Error {
 public:
  using kr::Error::Error;
};

// Whether `name` is one of ours.
bool is_offsite_name(std::string_view name);
// "Kestrum-backup-<YYYYmmdd-HHMMSS>.zip" for now (".krbackup" when locked).
std::string offsite_name(bool locked = false);
// The local date and time now to the minute, YYYYmmdd-HHMM.
std::string stamp();
// A byte count in words: "0 B", "1023 B", "1.5 KB", "2048.0 GB".
std::string human(double n);

// The typed folder text made into a path: trimmed, a leading "~" expanded
// from $HOME, made absolute and normalised. nullopt for blank text.
std::optional<fs::path> folder_path(const std::string& folder);

struct SaveResult {
  fs::path path;
  uintmax_t size = 0;
};
// Writes one full backup (sign-ins kept) into `folder` under a dated name
// (a counter before the extension when the name is taken), through an
// owner-only ".partial" file that is synced before it takes its final
// name, then keeps the `keep` newest of ours (0: no pruning). Creates the
// folder and its missing parents. Refusals come as SaveRefused, file-system
// failures as SaveFsError; a failed write leaves neither the final nor the
// partial file, and older backups stay. `lock` is the backup password's
// lock record (none or empty: a plain zip); with one the backup is a
// ".krbackup" file locked from an owner-only plain copy
// ("_archive_plain_<random>.partial" in the snapshot folder) that is
// removed on every path.
SaveResult save_archive_to(const std::string& folder, int keep = KEEP_OFFSITE,
                           const std::optional<backup_lock::Lock>& lock = std::nullopt);

// When the backup at `path` was taken: the first "<8 digits>-<6 digits>" of
// its name when that is a real date and time, else its modification time.
clock::Local offsite_when(const fs::path& path);
// Removes ours beyond the `keep` greatest names; a file that can't be
// removed is skipped.
void prune_offsite(const fs::path& folder, int keep);

struct OffsiteState {
  fs::path folder;
  bool missing = false;
  int count = 0;
  std::optional<fs::path> path;  // the newest of ours
  std::optional<clock::Local> when;
  uintmax_t size = 0;
};
// The newest of ours in `folder`: nullopt for blank text; `missing` when it
// isn't an existing folder; `count` 0 when it holds none of ours.
std::optional<OffsiteState> latest_offsite(const std::string& folder);

struct LockedBackup {
  std::string name;
  clock::Local when;
  uintmax_t size = 0;
};
// Our ".krbackup" files in `folder`, newest first; empty for blank text or
// a missing folder.
std::vector<LockedBackup> locked_in(const std::string& folder);

}  // namespace kr::backups
