#include "desktop/dialog.h"

#include <cstdio>

#include "paths/paths.h"
#include "platform/window.h"

namespace kr::desktop {

bool dialog(const std::string& message, bool ask) {
  try {
    return platform::toolkit().dialog(paths::APP_NAME, message, ask, DIALOG_TIMEOUT_SECONDS);
  } catch (...) {
    // No display or no toolkit: nobody can be asked, so the answer is yes.
    return true;
  }
}

bool ask(const std::string& message) { return dialog(message, true); }

void alert(const std::string& message) {
  dialog(message, false);
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kr::desktop
