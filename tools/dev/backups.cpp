// kestrum-dev backups: a snapshot of the live database.
//
//   backups snapshot REASON     takes one; prints its file name and its note
//
// An error prints its exact text and exits 1.
#include "backups/backups.h"

#include <fstream>
#include <iostream>

#include "dev.h"
#include "fixtures.h"

namespace {

int run(const std::vector<std::string>& a) {
  if (a.size() != 2) return 2;
  auto path = kr::backups::snapshot(a[1]);
  if (!path) {
    std::cout << "no database yet\n";
    return 0;
  }
  std::ifstream note(path->string() + ".txt");
  std::string line;
  std::getline(note, line);
  std::cout << path->filename().string() << "\n" << line << "\n";
  return 0;
}

int backups_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("backups", "snapshot REASON", backups_cmd, "snapshot");

}  // namespace
