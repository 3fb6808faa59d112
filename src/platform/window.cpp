#include "platform/window.h"

#include <cstdlib>
#include <mutex>

#include "platform/library.h"
#include "platform/process.h"

namespace kr::platform {

namespace {

constexpr const char* kModule = "kestrum-window.so";

struct Loaded {
  Toolkit* toolkit = nullptr;
  std::string why;
};

Loaded load() {
  Loaded l;
  // Without a display GTK can't start; say so before loading anything.
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(w && *w)) {
    l.why = "no display";
    return l;
  }
  // The module stays loaded for the life of the process: GTK can't be unloaded.
  auto entry = reinterpret_cast<Toolkit* (*)(char*, unsigned long)>(module_entry(kModule, "kr_window_toolkit", l.why));
  if (!entry) return l;
  char why[512] = {0};
  l.toolkit = entry(why, sizeof why);
  if (!l.toolkit) l.why = why[0] ? why : "the window toolkit did not start";
  return l;
}

}  // namespace

Toolkit& toolkit() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.toolkit) throw ToolkitMissing(loaded.why);
  return *loaded.toolkit;
}

bool toolkit_available() {
  try {
    toolkit();
    return true;
  } catch (const ToolkitMissing&) {
    return false;
  }
}

}  // namespace kr::platform
