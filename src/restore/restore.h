// kr::restore: putting the business back as a snapshot saved it, and
// erasing it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "restore/files.h"

namespace kr::restore {

namespace fs = std::filesystem;

// No snapshot of that name; `name` is the one asked for.
class NotFound : public kr::Error {
 public:
  explicit NotFound(std::string name) : kr::Error("No such snapshot: " + name), name(std::move(name)) {}
  std::string name;
};

struct Restored {
  fs::path snapshot;                  // the chosen snapshot's full path
  std::optional<std::string> safety;  // the safety snapshot's file name; none without a live file
};

// Restores the snapshot `name` of the backups folder into the live
// database and its documents into the stores:
// - Refused ("Not a snapshot name.", check_snapshot's texts, or the swap
//   refusal when an odd number of file restores happened since it) and
//   NotFound change nothing;
// - a failure of the safety snapshot, or of the write-back before its copy
//   was done, is passed on as it is (an "(undo)" safety snapshot is then
//   removed again; a "pre-restore" one stays);
// - backups::RestoreIncomplete: the records were restored but the work
//   after the copy stopped; its text says what to restore to go back.
// A failure to lock stored secrets again is logged and otherwise ignored:
// every start locks them again. The caller holds off store checks and
// imports, and brings the schema up to date afterwards.
Restored restore(const std::optional<std::string>& name);

// Writes the database file at `path` into the live database through one
// online backup, then starts a new sign-in generation (LAST_RESTORE tells
// whether that was written). The source is opened read-only and never
// created. `copied` turns true the moment the copy is complete: a failure
// after that has still replaced the records.
void write_live(const fs::path& path, bool& copied);

// Locks again with this install's data key every stored secret kept in
// the plain form; nothing without a data key. Failures are thrown.
void relock_secrets();

namespace seams {
// Runs right after write_live's copy, before the sign-in generation;
// tests make it throw to stop a restore just past the copy.
void set_after_copy(void (*fn)());
// Replaces relock_secrets' work, for a relock that fails.
void set_relock(void (*fn)());
}  // namespace seams

}  // namespace kr::restore
