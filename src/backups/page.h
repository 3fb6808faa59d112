// What the Backups page shows and the work behind its forms: the folder in
// effect, the page's values, saving into the folder with the choice kept,
// the backup password, and opening a locked backup into a spool.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "backup_lock/format.h"
#include "backups/offsite.h"
#include "backups/spool.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::backups {

namespace fs = std::filesystem;

// The most an unlocked backup holds in memory before it moves to an unnamed
// file in the system's temporary folder.
inline constexpr uint64_t UNLOCK_IN_MEMORY = 67108864;
// The longest hint kept beside the backup password, in characters.
inline constexpr size_t HINT_MAX = 120;
// How old, in days, the folder's newest backup may grow before the page
// warns about it.
inline constexpr int OFFSITE_STALE_DAYS = 7;

// The backup folder in effect: meta `backup_folder` when set, else on a
// server $KR_BACKUP_DIR (empty when unset), else "".
std::string folder_in_effect(db::Connection& conn, bool server_mode);

// The page's values, in order: snapshots, lock, lock_min, lock_hint,
// locked_files (the first ten), backup_dir, local_mode, backup_folder,
// at_this_pc, backup_on_launch, keep_offsite, latest_offsite,
// download_name. Sizes come with a `size_text` beside them; the folder's
// newest backup with `age_days` and `stale`. Reads only.
Map page_values(db::Connection& conn, bool server_mode, bool at_this_pc);

// "Kestrum-backup-YYYYmmdd-HHMM" and ".krbackup" when locked, else ".zip".
std::string download_name(bool locked);

// Writes a full backup into `folder`, locked when a backup password is set,
// and only then stores the folder and the on-launch choice and commits.
// save_archive_to's refusals and failures reach the caller with nothing
// stored.
SaveResult save_and_remember(db::Connection& conn, const std::string& folder, bool on_launch);
// "Backed up to {path} ({size})." and, with on-launch, the sentence of when
// it backs up there again.
std::string saved_message(const SaveResult& saved, bool on_launch, bool server_mode);

// Setting, changing or turning off the backup password: the message to
// show and whether it is a refusal (then nothing was stored).
struct PasswordOutcome {
  bool refused = false;
  std::string message;
};
PasswordOutcome turn_password_off(db::Connection& conn);
// The password as typed (nothing trimmed) must have MIN_LENGTH characters
// and equal `confirm`; the hint is trimmed and cut to HINT_MAX characters.
// Stores the new lock with `set_on` today and the hint, and commits.
PasswordOutcome set_password(db::Connection& conn, const std::string& password, const std::string& confirm,
                             const std::string& hint);

// The locked backup `name` in `folder`, only when `name` is exactly one of
// the names locked_in lists there; nullopt otherwise (nothing is opened).
std::optional<fs::path> listed_locked_file(const std::string& folder, const std::string& name);

// Opens a locked backup read from `src` into a spool (UNLOCK_IN_MEMORY in
// memory, then an unnamed file in the system's temporary folder), rewound.
// On any failure the spool is closed before the error passes on, so nothing
// unlocked stays behind.
std::unique_ptr<Spool> unlock_to_spool(const backup_lock::Reader& src, const std::string& password);

// The plain zip's name for a locked file's base name: without ".krbackup"
// when it ends so, else without its last extension, then ".zip".
std::string unlocked_name(const std::string& base);

}  // namespace kr::backups
