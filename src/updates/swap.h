// The program swap in its folder, going back, the restart of the new
// program, the wait for the old one, and forgetting a previous version
// kept past its time. Every operation takes the folder, so it works on any
// folder; only renames within it replace the program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::updates {

namespace fs = std::filesystem;

// The absolute folder of the running program file.
fs::path install_dir();

// The kept previous version beside the program.
struct Previous {
  std::optional<std::string> stamp;  // from its stamp file; nothing when missing, unreadable or blank
  fs::path path;
  std::string kept_until;  // YYYY-MM-DD: the stamp file's local date (else the program's) + 30 days
  Map to_map() const;
};
std::optional<Previous> previous(const fs::path& folder);

// Writes the new program as "Kestrum.exe.new", gives up the version kept
// before, renames the program to the previous name and the new one to the
// program's name (putting the program back when that last rename fails),
// then writes the stamp file with `current_stamp`. Answers the program's
// path. Throws std::system_error for a failed file operation; a stamp file
// that can't be written is only logged as a warning.
fs::path swap_in(const std::string& new_exe, const fs::path& folder, const std::optional<std::string>& current_stamp);

// Exchanges the program and the kept previous version through
// "Kestrum.exe.going-back" and writes the stamp file with `current_stamp`.
// Answers the program's path and the stamp the previous version's stamp
// file held (empty when unreadable). Throws UpdateError "There's no
// previous version kept." (nothing touched) or std::system_error; a stamp
// file that can't be written is only logged as a warning.
std::pair<fs::path, std::string> swap_back(const fs::path& folder, const std::optional<std::string>& current_stamp);

// The restarted program's arguments: the program, "--after-update" and
// `pid`, this copy's own arguments `own` (after its name) less any
// "--after-update" with its value and "--after-update=...", then
// "--data-dir" and `data_dir` when one is given and not already there.
std::vector<std::string> restart_arguments(const std::string& exe_path, const std::vector<std::string>& own, long pid,
                                           const std::optional<std::string>& data_dir);

// Starts `exe_path` with restart_arguments (this process's own arguments
// and id), this process's environment, the program's folder as its working
// folder and no open descriptor beyond the standard three; doesn't wait.
// Throws the system's error when it can't be started.
pid_t restart(const std::string& exe_path, const std::optional<std::string>& data_dir);

// True as soon as no process `pid` runs; false after `seconds`.
bool wait_for(long pid, double seconds = 60);

// Removes the kept previous version (program, then stamp file, each tried
// and every failure ignored) when its kept_until is before `today`
// (YYYY-MM-DD; nothing: the local date). True when it was past its time.
bool tidy(const fs::path& folder, const std::optional<std::string>& today = std::nullopt);

}  // namespace kr::updates
