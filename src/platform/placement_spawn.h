// Starting another program without a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kr::platform {

struct SpawnOptions {
  std::string cwd = {};      // the working folder; empty keeps this process's
  bool new_session = false;  // its own session: it outlives this process's terminal and signals
  bool quiet = false;        // standard input, output and error go to /dev/null
  // The child's whole environment, as "NAME=value" entries; absent hands on
  // this process's own.
  std::optional<std::vector<std::string>> env = std::nullopt;
};

// Starts `exe` with `args` (after the program name), handing on none of this
// process's open files beyond the standard three. Answers its process id.
// Throws std::filesystem::filesystem_error (naming exe) when it can't be
// started.
pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const SpawnOptions& options = {});

// Waits up to `limit` for the process to end and answers its exit status;
// past the limit it is killed and reaped, and nothing is answered. With
// `whole_group` (a child started in a session of its own) its whole process
// group is killed, so programs it started go with it.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit, bool whole_group = false);

// How a process watched by wait_within ended.
struct Ended {
  std::optional<int> status;   // its exit status, -1 after a signal; none when killed here
  bool out_of_time = false;    // killed at the time limit
  bool out_of_memory = false;  // killed when its resident memory passed the bound
  bool stopped = false;        // killed because `stop` was asked
};

// wait_for with a bound on the process's resident memory as well (0: none),
// looked at every few milliseconds where the system shows it (/proc): past
// the bound it is killed and reaped like a process out of time, and so it
// is as soon as `stop` is asked (the caller that waits is going away).
Ended wait_within(pid_t pid, std::chrono::milliseconds limit, size_t memory_bytes, bool whole_group = false,
                  std::stop_token stop = {});

}  // namespace kr::platform
