// Helpers for the desktop start-up tests.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "core/log.h"
#include "support/testing.h"

namespace kr::desktop_test {

// The program's lock port is one fixed number for the whole computer, so
// tests that start the real program take turns through this file lock.
class LockPortTurn {
 public:
  LockPortTurn() {
    fd_ = ::open("/tmp/kestrum-lock-port.turn", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~LockPortTurn() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// The log written to a file of the test's own while the object lives.
class LogCapture {
 public:
  LogCapture() { kr::log::setup(dir_ / "kestrum.log", false); }
  ~LogCapture() { kr::log::shutdown(); }
  std::string text() const { return kr::testing::read_file(dir_ / "kestrum.log"); }
  int count(const std::string& needle) const {
    std::string t = text();
    int n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  kr::testing::TempDir dir_;
};

inline std::string kestrum_exe() { return std::string(KR_BINARY_DIR) + "/kestrum"; }

}  // namespace kr::desktop_test
