// The check that a chosen folder isn't beside the data it should protect.
#include "pages/settings/inside_app_folder.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "paths/paths.h"

namespace kr::pages::routes_settings {

namespace fs = std::filesystem;

namespace {

// The path's parts after making it absolute and folding "." and "..";
// links are left as they are, so a folder reached through one counts where
// it was typed.
std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : fs::absolute(p).lexically_normal())
    if (!part.empty()) out.push_back(part.string());
  return out;
}

}  // namespace

bool _inside_app_folder(const std::string& folder) {
  try {
    std::string typed = folder;
    if (!typed.empty() && typed[0] == '~' && (typed.size() == 1 || typed[1] == '/')) {
      const char* home = std::getenv("HOME");
      if (home && *home) typed = std::string(home) + typed.substr(1);
    }
    if (typed.empty()) return false;
    const std::vector<std::string> app = parts(fs::absolute(paths::data_dir()).parent_path());
    const std::vector<std::string> there = parts(fs::path(typed));
    // Whole parts, never text: /data-old is not inside /data.
    if (there.size() < app.size()) return false;
    for (size_t i = 0; i < app.size(); ++i)
      if (app[i] != there[i]) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kr::pages::routes_settings
