/*
 * Makes and reads Windows shortcut files through a platform::Links object, either the system's or
 * one put in by use_links. Each call picks that object through shell() and runs inside
 * as_shortcut_error, so a std::system_error leaves here as a ShortcutError. places() and add()
 * check for Windows before they reach the shell, while target() and start_in() go straight to it.
 */
#include "install/shortcuts/shortcuts.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/placement_host.h"

namespace kr::shortcuts {

namespace fs = std::filesystem;
using platform::System;

namespace {

std::mutex g_mu;
std::shared_ptr<platform::Links> g_links;

platform::Links& shell() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_links ? *g_links : platform::links();
}

bool on_windows() { return platform::system() == System::Windows; }

template <class F>
auto as_shortcut_error(F&& f) {
  try {
    return f();
  } catch (const std::system_error& e) {
    throw ShortcutError(e.what());
  }
}

}  // namespace

void use_links(std::shared_ptr<platform::Links> links) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_links = std::move(links);
}

std::optional<std::string> app_exe() {
  if (!on_windows() || !platform::installed()) return std::nullopt;
  return platform::running_exe().string();
}

std::vector<std::string> places() {
  if (!on_windows()) return {};
  return as_shortcut_error([] { return shell().places(); });
}

std::vector<std::string> add(const std::string& exe, const std::optional<std::vector<std::string>>& folders) {
  if (!on_windows()) throw ShortcutError("Shortcuts are made on Windows only.");
  // An absent list falls back to places(), but an empty one is taken as given and makes nothing.
  const std::vector<std::string> where = folders ? *folders : places();
  const std::string start_in = fs::path(exe).parent_path().string();
  std::vector<std::string> made;
  for (const auto& folder : where) {
    const std::string link = (fs::path(folder) / NAME).string();
    // A folder that fails ends the loop by exception; links already made in earlier folders stay
    // where they are.
    as_shortcut_error([&] {
      shell().make(link, exe, start_in);
      return 0;
    });
    made.push_back(link);
  }
  return made;
}

std::string target(const std::string& link) {
  return as_shortcut_error([&] { return shell().target(link); });
}

std::string start_in(const std::string& link) {
  return as_shortcut_error([&] { return shell().start_in(link); });
}

}  // namespace kr::shortcuts
