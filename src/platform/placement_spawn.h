// Starting another program without a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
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

}  // namespace kr::platform
