#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace kr::platform {

namespace {

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

}  // namespace

pid_t spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw std::system_error(EINVAL, std::generic_category(), "no program");
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  FileActions actions;
  // Inherited descriptors (the lock socket, the listening socket, the log)
  // would keep the port and the lock alive after this program ends.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &actions.fa, nullptr, cargv.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "can't start " + argv[0]);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

bool open_browser(const std::string& url) {
  const char* browser = std::getenv("BROWSER");
  std::string program = browser && *browser ? browser : "xdg-open";
  try {
    spawn_detached({program, url});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void wait_for_process(long pid, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (pid > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::filesystem::path own_path() {
  const char* launcher = std::getenv("APPIMAGE");
  if (launcher && *launcher) return std::filesystem::absolute(launcher);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

bool shift_held() { return false; }

}  // namespace kr::platform
