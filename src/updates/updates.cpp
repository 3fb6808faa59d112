/*
 * Reads the update switch at program start and the feed address once, on its first use.
 */
#include "updates/updates.h"

#include <cstdlib>
#include <cstring>

namespace kr::updates {

// strcmp needs a non-null pointer, so the null test comes first.
bool switched_on(const char* value) { return value && std::strcmp(value, "1") == 0; }

const bool ENABLED = switched_on(std::getenv("KR_UPDATES_ON"));

std::string feed_url_for(const char* value) {
  return value && *value ? std::string(value) : std::string(BUILTIN_FEED_URL);
}

const std::string& FEED_URL() {
  static const std::string url = feed_url_for(std::getenv("KR_UPDATE_FEED"));
  return url;
}

}  // namespace kr::updates
