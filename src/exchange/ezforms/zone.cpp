#include "exchange/ezforms/zone.h"

#include <date/tz.h>

#include <map>
#include <mutex>
#include <string>

namespace kr::ezforms {

namespace {

// Zone names are letters, digits and "_+-" in "/"-joined parts; anything
// else (a "..", a leading "/", a blank) is not a name and is never looked
// up, so a name can't lead the database to a file outside it.
bool zone_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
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
  // Names come from every order a check reads: look each up once. The
  // cache is bounded, since the names come from outside.
  static std::mutex lock;
  static std::map<std::string, const date::time_zone*, std::less<>> seen;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (auto it = seen.find(name); it != seen.end()) return it->second;
  }
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(std::string(name));
  } catch (...) {
    zone = nullptr;
  }
  std::lock_guard<std::mutex> hold(lock);
  if (seen.size() < 1024) seen.emplace(std::string(name), zone);
  return zone;
}

const date::time_zone* _zone(const Value& name) {
  return name.is_text() ? _zone(std::string_view(name.text())) : nullptr;
}

}  // namespace kr::ezforms
