#include "updates/updates.h"

#include <cstdlib>
#include <cstring>

namespace kr::updates {

bool switched_on(const char* value) { return value && std::strcmp(value, "1") == 0; }

const bool ENABLED = switched_on(std::getenv("KR_UPDATES_ON"));

Map state() {
  return Map{{"enabled", Value(ENABLED)},
             {"current", Value()},
             {"available", Value()},
             {"auto", Value(false)},
             {"last_check", Value()},
             {"last_error", Value()},
             {"previous", Value()},
             {"can_install", Value(false)},
             {"why_not", Value(ENABLED ? "No update has been found yet." : "Updates are off for this copy.")}};
}

}  // namespace kr::updates
