#include "platform/window.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace kr::platform {

namespace {

constexpr const char* kModule = "kestrum-window.so";

struct Loaded {
  Toolkit* toolkit = nullptr;
  std::string why;
};

std::vector<std::filesystem::path> candidates() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> out;
  if (!ec) {
    out.push_back(exe.parent_path() / kModule);
    out.push_back(exe.parent_path().parent_path() / "lib" / "kestrum" / kModule);
  }
  return out;
}

Loaded load() {
  Loaded l;
  // Without a display GTK can't start; say so before loading anything.
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(w && *w)) {
    l.why = "no display";
    return l;
  }
  std::string errors;
  for (const auto& path : candidates()) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    // The module stays loaded for the life of the process: GTK can't be unloaded.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      errors = ::dlerror();
      continue;
    }
    auto entry = reinterpret_cast<Toolkit* (*)(char*, unsigned long)>(::dlsym(handle, "kr_window_toolkit"));
    if (!entry) {
      errors = path.string() + " has no entry point";
      continue;
    }
    char why[512] = {0};
    l.toolkit = entry(why, sizeof why);
    if (!l.toolkit) l.why = why[0] ? why : "the window toolkit did not start";
    return l;
  }
  l.why = errors.empty() ? std::string(kModule) + " not found" : errors;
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
