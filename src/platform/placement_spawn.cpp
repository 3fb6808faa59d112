/*
 * Starts a program with posix_spawn and watches it to its end. spawn() gathers the file actions
 * and attributes first, so the child's folder, files, signal mask and session are set before the
 * program runs. wait_within() polls the child, kills it at a bound or a stop request and then
 * reaps it; wait_for() is the same without a memory bound.
 */
#include "platform/placement_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace kr::platform {

namespace {

// The spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

pid_t spawn(const std::string& exe, const std::vector<std::string>& args, const SpawnOptions& options) {
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, which must not change or go away before
  // posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  SpawnSetup s;
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.fa, options.cwd.c_str());
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&s.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&s.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&s.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order added, so this closes descriptors from 3 up after /dev/null has
  // taken 0 to 2.
  posix_spawn_file_actions_addclosefrom_np(&s.fa, 3);
  // A child inherits the calling thread's signal mask; an empty one keeps signals blocked here
  // from staying blocked there.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&s.attr, flags);

  std::vector<std::string> env_entries = options.env.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &s.fa, &s.attr, argv.data(), options.env ? envp.data() : environ);
  if (rc != 0)
    throw std::filesystem::filesystem_error("cannot start", exe, std::error_code(rc, std::generic_category()));
  return pid;
}

namespace {

// The process's resident bytes now, or 0 when the system doesn't say.
size_t resident_bytes(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/statm", static_cast<int>(pid));
  FILE* f = std::fopen(name, "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int got = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

// With `whole_group` the child must lead its own process group, as new_session makes it, since the
// kill goes to the group numbered `pid`.
Ended wait_within(pid_t pid, std::chrono::milliseconds limit, size_t memory_bytes, bool whole_group,
                  std::stop_token stop) {
  const auto until = std::chrono::steady_clock::now() + limit;
  Ended out;
  int status = 0;
  auto reaped = [&] {
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  };
  for (;;) {
    // Asked before the bounds, so a child that has already ended reports its status even when
    // `limit` is 0.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return reaped();
    // The pid isn't a child of ours or was already reaped: nothing is killed and no field is set.
    if (r < 0) return out;
    if (memory_bytes && resident_bytes(pid) > memory_bytes) {
      out.out_of_memory = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      out.out_of_time = true;
      break;
    }
    if (stop.stop_requested()) {
      out.stopped = true;
      break;
    }
    // Memory can grow fast: a watched process is looked at more often.
    std::this_thread::sleep_for(std::chrono::milliseconds(memory_bytes ? 2 : 10));
  }
  ::kill(whole_group ? -pid : pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaped();
  // The child may have ended by itself just before the kill; its status is dropped all the same,
  // so a set flag comes with no status.
  out.status.reset();
  return out;
}

std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit, bool whole_group) {
  return wait_within(pid, limit, 0, whole_group).status;
}

}  // namespace kr::platform
