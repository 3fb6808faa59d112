// What the backups tests share: a data folder with a database, and
// snapshots seeded with the times a test gives them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "backups/backups.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::testing {

namespace fs = std::filesystem;

// A data folder with a fresh database, and a folder outside it (a backup
// drive, a place for files a test writes).
class WithDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_schema_path(paths::schema_path());
    upgrade::init_db()->close();
  }
  DataDir data;
  TempDir out;
};

// Sets a file's (or folder's) modification time.
inline void set_mtime(const fs::path& p, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// A snapshot file of the given number (its name only orders nothing), with
// a note giving `reason` (none when nullopt), modified at `when`.
inline fs::path seed_snapshot(int n, std::chrono::system_clock::time_point when,
                              const std::optional<std::string>& reason = "manual", bool with_files = false) {
  fs::create_directories(backups::backup_dir());
  char name[64];
  std::snprintf(name, sizeof name, "backup-20200101-%06d-000.db", n);
  fs::path p = backups::backup_dir() / name;
  write_file(p, "snapshot " + std::to_string(n));
  if (reason) write_file(p.string() + ".txt", "2020-01-01T00:00:00  " + *reason + "\n");
  if (with_files) {
    fs::create_directories(p.string() + ".files/COAs/LOT-1");
    write_file(p.string() + ".files/COAs/LOT-1/a.pdf", "pdf");
  }
  set_mtime(p, when);
  return p;
}

// Runs `body` in a child process whose files may grow to `limit` bytes at
// most (writes past it fail with EFBIG); returns the child's exit status.
inline int with_file_size_limit(off_t limit, const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)
    };
    ::setrlimit(RLIMIT_FSIZE, &rl);
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    std::fflush(nullptr);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names of the entries of a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kr::testing
