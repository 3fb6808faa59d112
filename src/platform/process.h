// Process facts and child programs, the Linux way.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/placement_spawn.h"

namespace kr::platform {

// Starts argv[0] (looked up on PATH) with its arguments, never through a
// shell. The child keeps only standard input, output and error, so it can't
// hold the program's sockets or lock after the program ends. Nothing waits
// for it and no thread is started: each call first reaps the children of
// earlier calls that have ended, so at most those still running and the
// last ones to end are left unreaped. `options` may give the working
// folder and the whole environment. Throws std::system_error when it can't
// be looked up, std::filesystem::filesystem_error when it can't be started.
pid_t spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Opens the person's default web browser at `url`: the program named by
// $BROWSER when that is set, else xdg-open. False when nothing could be
// started; never throws.
bool open_browser(const std::string& url);

// Whether a process with id `pid` runs: signal 0 reaches it. Any refusal
// (no such process, not permitted) counts as not running, and so does an
// id of 0 or below. A child that ended but wasn't reaped still answers.
bool process_alive(long pid);

// Returns true once process `pid` no longer runs (process_alive), testing
// every 0.25 seconds; false when `seconds` have passed and it still runs.
bool wait_for_process(long pid, double seconds = 60);

// The loopback port whose listening socket marks the one running copy.
inline constexpr int LOCK_PORT = 49913;
// A TCP socket bound to 127.0.0.1:`port`, close-on-exec and without address
// reuse (a copy that ended a moment ago still counts until the operating
// system lets the port go); -1 with errno set when it can't be had
// (EADDRINUSE: another process holds the port).
int bind_loopback(int port);

// Whether Shift is held at this moment. Nothing on this system can tell
// before a window exists, so the answer is always false.
bool shift_held();

}  // namespace kr::platform
