#include "platform/process.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/placement_spawn.h"

namespace kr::platform {

namespace {

// The program as posix_spawnp would find it: a name without a slash is
// looked up on PATH.
std::string on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  throw std::system_error(ENOENT, std::generic_category(), "can't find " + program);
}

}  // namespace

pid_t spawn_detached(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) throw std::system_error(EINVAL, std::generic_category(), "no program");
  // The children of earlier calls, reaped here once they have ended rather
  // than by a thread each: a thread left waiting could outlive the program's
  // own shut-down. Only these pids are asked after, never any child.
  static std::mutex mu;
  static std::vector<pid_t> started;
  std::lock_guard lock(mu);
  std::erase_if(started, [](pid_t child) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return r != 0;  // ended and reaped, or not ours to wait for any more
  });
  // spawn() hands on nothing beyond the standard three files, so the child
  // can't keep the lock or the listening socket alive after this program.
  pid_t pid = spawn(on_path(argv[0]), std::vector<std::string>(argv.begin() + 1, argv.end()), options);
  started.push_back(pid);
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

bool process_alive(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

bool wait_for_process(long pid, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return !process_alive(pid);
}

bool shift_held() { return false; }

int bind_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace kr::platform
