// The folder check at the very start of the built program.
#include <cstdlib>

#include "install/placement/placement.h"
#include "install/shortcuts/shortcuts.h"
#include "platform/placement_host.h"

namespace kr::placement {

using platform::System;

bool placed_elsewhere(const StartArgs& args, const std::vector<std::string>& raw, const StartHooks& hooks) {
  const char* data_env = std::getenv("KR_DATA_DIR");
  if (!platform::installed() || args.data_dir_named || (data_env && *data_env) || args.after_update) return false;
  switch (platform::system()) {
    case System::Mac:
      // Only advice: the copy runs where it is, whatever happens here.
      try {
        if (mac_misplaced(platform::running_exe().string()) && !args.background && hooks.alert)
          hooks.alert(MAC_MOVE_TEXT);
      } catch (...) {
      }
      return false;
    case System::Windows: {
      Check c;
      c.ask = hooks.ask;
      c.tell = hooks.tell;
      c.argv = raw;
      c.before_start = hooks.before_start;
      c.shortcuts_fn = [](const std::string& exe) { shortcuts::add(exe); };
      return check(c);
    }
    case System::Other:
      break;
  }
  return false;
}

}  // namespace kr::placement
