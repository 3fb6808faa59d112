// kestrum-dev autostart: the start-at-sign-in entry.
//
//   autostart status      whether this system supports one, whether it is on, its command
//   autostart enable      adds the entry (prints what stopped it, if anything)
//   autostart disable     removes it
#include "install/autostart/autostart.h"

#include <iostream>

#include "dev.h"

namespace autostart_verbs {

namespace {

int autostart_cmd(const std::vector<std::string>& a) {
  namespace as = kr::autostart;
  if (a[0] == "enable" || a[0] == "disable") {
    auto said = a[0] == "enable" ? as::enable() : as::disable();
    std::cout << (said ? *said : "done") << "\n";
    return said ? 1 : 0;
  }
  std::cout << "supported: " << (as::supported() ? "yes" : "no") << "\n"
            << "enabled: " << (as::enabled() ? "yes" : "no") << "\n"
            << "command: " << as::command() << "\n"
            << "system list: " << as::startup_list() << "\n";
  return 0;
}

KR_DEV_COMMAND("autostart", "status\nenable\ndisable", autostart_cmd, "status", "enable", "disable");

}  // namespace

}  // namespace autostart_verbs
