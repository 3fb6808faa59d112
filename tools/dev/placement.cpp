// kestrum-dev placement: the checks of the folder the program runs from.
//
//   placement check FOLDER     every check of the folder, and its problem
//   placement mac PROGRAM      what a Mac says of a program at that path
#include "install/placement/placement.h"

#include <iostream>

#include "dev.h"

namespace placement_verbs {

namespace {

std::string or_none(const std::optional<std::string>& v) { return v ? *v : "none"; }

int folder_cmd(const std::string& folder) {
  namespace pl = kr::placement;
  auto found = pl::problem(folder);
  std::cout << "folder: " << pl::norm(folder) << "\n"
            << "temporary: " << (pl::temporary(folder) ? "yes" : "no") << "\n"
            << "synced by: " << or_none(pl::synced_by(folder)) << "\n"
            << "writable: " << (pl::writable(folder) ? "yes" : "no") << "\n"
            << "read-only disk: " << (pl::read_only(folder) ? "yes" : "no") << "\n"
            << "safe home: " << or_none(pl::safe_home()) << "\n"
            << "problem: " << (found ? found->kind : "none") << "\n";
  if (found) std::cout << "\n" << found->text << "\n";
  return found ? 1 : 0;
}

int placement_cmd(const std::vector<std::string>& a) {
  if (a.size() >= 2 && a[0] == "check") return folder_cmd(a[1]);
  if (a.size() >= 2 && a[0] == "mac") {
    std::cout << or_none(kr::placement::mac_misplaced(a[1])) << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("placement", "check FOLDER\nmac PROGRAM", placement_cmd, "check", "mac");

}  // namespace

}  // namespace placement_verbs
