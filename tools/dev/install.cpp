// kestrum-dev install: the folder checks and the start-at-sign-in entry.
#include <iostream>

#include "dev.h"
#include "install/autostart/autostart.h"
#include "install/placement/placement.h"

namespace {

// Turns an empty optional into the word "none", so each printed line keeps a value after its
// label.
std::string or_none(const std::optional<std::string>& v) { return v ? *v : "none"; }

// Only pl::problem decides the exit status: 1 when it returns a problem, 0 otherwise. The other
// answers are printed for information, so a folder shown as "temporary: yes" still exits 0 if
// pl::problem finds nothing.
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

int autostart_cmd(const std::vector<std::string>& a) {
  namespace as = kr::autostart;
  // A second word other than enable or disable falls through to the report below: "autostart on"
  // changes nothing, prints the current state and exits 0.
  if (a.size() >= 2 && (a[1] == "enable" || a[1] == "disable")) {
    // Both calls return a text only when there is something to report. That text is printed and
    // gives exit status 1; an empty result prints "done" and gives 0.
    auto said = a[1] == "enable" ? as::enable() : as::disable();
    std::cout << (said ? *said : "done") << "\n";
    return said ? 1 : 0;
  }
  std::cout << "supported: " << (as::supported() ? "yes" : "no") << "\n"
            << "enabled: " << (as::enabled() ? "yes" : "no") << "\n"
            << "command: " << as::command() << "\n"
            << "system list: " << as::startup_list() << "\n";
  return 0;
}

int install_cmd(const std::vector<std::string>& a) {
  if (a.size() >= 2 && a[0] == "check") return folder_cmd(a[1]);
  if (a.size() >= 2 && a[0] == "mac") {
    std::cout << or_none(kr::placement::mac_misplaced(a[1])) << "\n";
    return 0;
  }
  if (!a.empty() && a[0] == "autostart") return autostart_cmd(a);
  std::cerr << "usage: kestrum-dev install check FOLDER | mac PROGRAM | autostart [enable|disable]\n";
  return 2;
}

KR_DEV_COMMAND("install", "check FOLDER | mac PROGRAM | autostart [enable|disable]", install_cmd);

}  // namespace
