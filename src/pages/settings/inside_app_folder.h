// Whether a folder someone chose lies inside the program's own folder, so a
// backup kept there would go with the program on a disk failure.
#pragma once

#include <string>

namespace kr::pages::routes_settings {

// True when `folder` (a leading ~ expanded from HOME, made absolute and
// normalised, links not followed) is the folder that holds the data folder
// or lies below it, compared part by part; false for empty text and on any
// path error. Never throws.
bool _inside_app_folder(const std::string& folder);

}  // namespace kr::pages::routes_settings
