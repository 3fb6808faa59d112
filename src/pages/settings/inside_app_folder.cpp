// The check that a chosen folder isn't beside the data it should protect.
#include "pages/settings/inside_app_folder.h"

#include <filesystem>

#include "backups/offsite.h"
#include "paths/paths.h"

namespace kr::pages::routes_settings {

namespace fs = std::filesystem;

bool _inside_app_folder(const std::string& folder) {
  try {
    const std::optional<fs::path> chosen = backups::folder_path(folder);
    if (!chosen) return false;
    // Linked folders count where they lead, on both sides.
    const fs::path app = fs::weakly_canonical(fs::absolute(paths::data_dir()).parent_path());
    const fs::path there = fs::weakly_canonical(fs::absolute(*chosen));
    const fs::path rel = there.lexically_relative(app);
    return !rel.empty() && *rel.begin() != "..";
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kr::pages::routes_settings
