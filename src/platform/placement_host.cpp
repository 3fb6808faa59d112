/*
 * Answers facts about the host in two steps: under one mutex it looks for a pretended value, and
 * only without one does it ask the build, the paths code or the operating system. The pretended
 * values live in one process-wide record that pretend() replaces whole, so a fact left out of a
 * later call goes back to its real answer.
 */
#include "platform/placement_host.h"

#include <sys/statvfs.h>

#include <mutex>
#include <system_error>

#include "paths/paths.h"

namespace kr::platform {

namespace {

std::mutex g_mu;
Pretend& pretended() {
  static Pretend p;
  return p;
}

}  // namespace

System system() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (pretended().system) return *pretended().system;
  }
#ifdef _WIN32
  return System::Windows;
#else
  return paths::on_mac() ? System::Mac : System::Other;
#endif
}

bool installed() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (pretended().installed) return *pretended().installed;
  }
  return paths::frozen();
}

std::filesystem::path running_exe() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (pretended().exe) return *pretended().exe;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

std::optional<bool> mounted_read_only(const std::string& path) {
  // Copied out so that the call runs without the lock: a fake that asks system() or installed()
  // would deadlock on the mutex.
  std::function<std::optional<bool>(const std::string&)> fake;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    fake = pretended().mount_flags;
  }
  if (fake) return fake(path);
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return (st.f_flag & ST_RDONLY) != 0;
}

void pretend(Pretend p) {
  std::lock_guard<std::mutex> lock(g_mu);
  pretended() = std::move(p);
}

void stop_pretending() { pretend(Pretend{}); }

}  // namespace kr::platform
