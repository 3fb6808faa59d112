// kestrum-dev upgrade: creating a database or bringing one up to date.
//
//   upgrade init DB     create or bring up to date; prints the reason of
//                       every safety snapshot it took
//
// An error prints its exact text and exits 1.
#include "upgrade/upgrade.h"

#include <iostream>

#include "backups/backups.h"
#include "dev.h"
#include "fixtures.h"

namespace upgrade_verbs {

namespace {

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  std::vector<std::string> reasons;
  kr::upgrade::set_snapshot_hook([&](const std::string& r) {
    reasons.push_back(r);
    kr::backups::snapshot(r);
  });
  try {
    auto conn = kr::upgrade::init_db(a[1]);
  } catch (...) {
    kr::upgrade::set_snapshot_hook(nullptr);
    throw;
  }
  kr::upgrade::set_snapshot_hook(nullptr);
  for (const auto& r : reasons) std::cout << "snapshot: " << r << "\n";
  std::cout << "ok\n";
  return 0;
}

int upgrade_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("upgrade", "init DB", upgrade_cmd, "init");

}  // namespace

}  // namespace upgrade_verbs
