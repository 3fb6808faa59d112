// The first-run workbook import page's test seam.
#pragma once

#include <filesystem>
#include <functional>

namespace kr::pages::routes_settings {

// Empty outside tests. When set, /setup calls it with the workbook about to
// be imported, holding the import lock and before the importer opens it.
std::function<void(const std::filesystem::path&)>& _import_seam();

}  // namespace kr::pages::routes_settings
