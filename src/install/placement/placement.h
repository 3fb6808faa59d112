// Whether the program's folder is a safe home for the records kept beside
// it, the folder to move to when it isn't, the first-start flow that moves
// the program there, and the Mac's "running from the download" test.
//
// A temporary folder gets emptied, a folder kept in sync by a cloud service
// can damage or split an open database, and a folder the program can't write
// to can't hold records at all. The tests change nothing except the write
// test's probe file. Paths are text, as the owner sees them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/process.h"

namespace kr::placement {

// Environment variables as the tests read them. Passing a map instead of
// using the process's environment also leaves the system's temporary folder
// out of the temporary roots.
using Env = std::map<std::string, std::string>;
using OptEnv = std::optional<Env>;

// A failure of the file system or of starting a program; the text is for the owner.
class PlacementError : public kr::Error {
 public:
  using kr::Error::Error;
};

inline constexpr const char* SAFE_NAME = "Kestrum";
extern const char* const MAC_MOVE_TEXT;
inline constexpr const char* MOVED_NOTE = "MOVED - start Kestrum from its new folder.txt";
// The entries of the program's folder that move with it, in this order.
extern const std::vector<std::string> PARTS;
extern const char* const SETUP_TEXT;  // {} the safe home
extern const char* const SHORTCUTS_TEXT;
extern const char* const SHORTCUTS_LATER;  // {} the error's text

struct Problem {
  std::string kind;  // "temporary", "synced" or "read-only"
  std::string text;
  bool operator==(const Problem&) const = default;
};

// ---- Folder checks ----

// The absolute, folded form of a path, without trailing separators; on
// Windows in lower case with backslashes. Symbolic links are not resolved.
std::string norm(const std::string& p);
// True when `path` is `root` or lies under it. Nothing lies under "/".
bool inside(const std::string& path, const std::string& root);
// "OneDrive", "Dropbox", "Google Drive", "iCloud" or nothing.
std::optional<std::string> synced_by(const std::string& folder, const OptEnv& env = std::nullopt);
// True when the folder is a temporary folder or lies in one.
bool temporary(const std::string& folder, const OptEnv& env = std::nullopt);
// True when a file can be created and deleted in the folder.
bool writable(const std::string& folder);
// The first problem, in the order temporary, synced, read-only; nothing when safe.
std::optional<Problem> problem(const std::string& folder, const OptEnv& env = std::nullopt);
// The folder to move to: USERPROFILE or else LOCALAPPDATA joined with
// SAFE_NAME, skipping a base that is kept in sync; nothing when neither serves.
std::optional<std::string> safe_home(const OptEnv& env = std::nullopt);
// True when the disk holding `path` is read-only or its flags can't be read.
bool read_only(const std::string& path);
// "translocated", "disk image", "temporary", or nothing when the Mac program
// at `exe` is where it should be.
std::optional<std::string> mac_misplaced(const std::string& exe, const OptEnv& env = std::nullopt);

// ---- First start and moving ----

// What the start-up check needs from its caller.
struct Check {
  std::function<bool(const std::string&)> ask;   // a Yes / No question; true for Yes
  std::function<void(const std::string&)> tell;  // a message to the owner
  std::vector<std::string> argv;                 // passed on to a copy that is started
  std::string folder;                            // default: the running program's folder
  std::string exe;                               // default: the running program
  OptEnv env;
  std::function<void()> before_start;  // lets go of this copy's single-instance lock
  // Makes the Start-menu and desktop shortcuts to a program; throws saying
  // why it can't. Given only where the first start acts as an installer.
  std::function<void(const std::string&)> shortcuts_fn;
  // True when another running copy holds the single-instance lock; a move is
  // refused then. Default: another_copy_running().
  std::function<bool()> other_copy_running;
};

// True when this copy should quit (it was moved and the moved copy started,
// or it can't run here); false to carry on. Errors of ask, tell and
// before_start reach the caller.
bool check(const Check& c);

// Copies the program and the PARTS of its folder into `dest`, verified, and
// leaves the moved note in `folder`. Answers the new program's path. Throws
// PlacementError with the owner's message; then no partial copy is left.
// `other_copy_running` as in Check.
std::string move(const std::string& folder, const std::string& exe, const std::string& dest,
                 const std::function<bool()>& other_copy_running = {});

// The program a moved copy now runs from, or nothing.
std::optional<std::string> moved_to(const std::string& folder);
// True when nothing is at `path` or the database there passes its quick check.
// Throws kr::db::DbError when the file can't be opened or read as a database.
bool check_database(const std::string& path);
// True when the folder's copy has no records yet.
bool first_start(const std::string& folder);
// Starts `exe` detached, with `argv` as its arguments and its own folder as
// the working folder, sharing none of this process's open files. Throws
// PlacementError when it can't be started.
void start(const std::string& exe, const std::vector<std::string>& argv);
// Calls shortcuts_fn(exe); when it throws, tells SHORTCUTS_LATER and answers false.
bool add_shortcuts(const std::function<void(const std::string&)>& shortcuts_fn, const std::string& exe,
                   const std::function<void(const std::string&)>& tell);

// True when another running copy holds the single-instance lock: the lock's
// loopback port can't be bound.
bool another_copy_running(int lock_port = platform::LOCK_PORT);

// What the first check needs of the command line.
struct StartArgs {
  bool data_dir_named = false;  // --data-dir with a folder
  bool after_update = false;    // an update started this copy
  bool background = false;      // --background
};

// What the start-up offers the first check: the platform's dialogs and the
// release of its single-instance lock.
struct StartHooks {
  std::function<void(const std::string&)> alert;  // one message with an OK button (a Mac)
  std::function<bool(const std::string&)> ask;    // a Yes / No question (Windows)
  std::function<void(const std::string&)> tell;   // a message (Windows)
  std::function<void()> before_start;             // lets go of the single-instance lock
};

// The first thing the start-up does after reading its command line: true when
// this copy should quit at once. Only the built program checks, and not when
// a data folder is named (--data-dir, KR_DATA_DIR) or an update started it.
// On a Mac a misplaced program is told MAC_MOVE_TEXT (unless started with
// --background) and carries on; every error there is swallowed. On Windows
// the answer of check(), with the shortcut maker; elsewhere false.
bool placed_elsewhere(const StartArgs& args, const std::vector<std::string>& raw, const StartHooks& hooks);

}  // namespace kr::placement
