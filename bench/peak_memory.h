// The peak resident memory a call needs, measured in a fresh child process
// so that what the benchmark itself holds doesn't count.
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace kr::bench {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// The growth of the peak resident memory of a child that runs `fn` once:
// its peak is reset first (the child starts with the parent's), then the
// peak after the call is set against the resident memory before it.
inline double peak_growth_kib(const std::function<void()>& fn) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Free memory the parent kept is given back, and big blocks come from
    // the system again, so what the call allocates shows as it would in a
    // fresh process.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = status_kib("VmRSS");
    fn();
    long grew = status_kib("VmHWM") - before;
    (void)!::write(pipefd[1], &grew, sizeof grew);
    ::_exit(0);
  }
  long grew = -1;
  ::close(pipefd[1]);
  (void)!::read(pipefd[0], &grew, sizeof grew);
  ::close(pipefd[0]);
  ::waitpid(pid, nullptr, 0);
  return static_cast<double>(grew);
}

}  // namespace kr::bench
