#include "exchange/ezforms/zone.h"

#include <date/tz.h>

#include <string>

namespace kr::ezforms {

namespace {

// Zone names are letters, digits and "_+-" in "/"-joined parts; anything
// else (a "..", a leading "/", a blank) is not a name and is never looked
// up, so a name can't lead the database to a file outside it.
bool zone_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
  std::string_view part;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      part = name.substr(start, i - start);
      if (part.empty() || part == "." || part == "..") return false;
      start = i + 1;
      continue;
    }
    const char c = name[i];
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const date::time_zone* _zone(std::string_view name) {
  if (!zone_name(name)) return nullptr;
  try {
    return date::locate_zone(std::string(name));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kr::ezforms
