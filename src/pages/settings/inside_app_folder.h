// Whether a folder someone chose lies inside the program's own folder, so a
// backup kept there would go with the program on a disk failure.
#pragma once

#include <string>

namespace kr::pages::routes_settings {

// True when `folder` (a leading ~ expanded, made absolute) is at or below
// the folder that holds the data folder; false for blank text, paths that
// can't be compared and any path error.
bool _inside_app_folder(const std::string& folder);

}  // namespace kr::pages::routes_settings
