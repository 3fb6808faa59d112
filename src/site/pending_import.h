// The name of the first-run workbook import's upload while it is imported.
#pragma once

namespace kr::site {

// This, a random token, then ".xlsx": each import writes its own file, and
// the daily clean-up of waiting uploads (clean_pending) removes one a crash
// left behind.
inline constexpr const char* PENDING_IMPORT_PREFIX = "pending_import-";

}  // namespace kr::site
