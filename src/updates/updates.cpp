#include "updates/updates.h"

#include <cstdlib>
#include <cstring>

namespace kr::updates {

bool switched_on(const char* value) { return value && std::strcmp(value, "1") == 0; }

const bool ENABLED = switched_on(std::getenv("KR_UPDATES_ON"));

}  // namespace kr::updates
