// The logos: the business's ("logo") and each store's own ("storelogo<id>"),
// one image file each, base + extension, in the branding folder. SVG is
// never taken: it can carry script that would run in the program's pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace kr::files {

extern const std::vector<std::string> LOGO_EXTS;
inline constexpr uint64_t LOGO_MAX_BYTES = 5242880;

struct LogoRecord {
  std::string stored_name;  // base + extension, no folder part
  std::string mime;
  int64_t size_bytes = 0;
  Map to_map() const;  // stored_name, mime, size_bytes
};

// Checks the logo (extension before reading, then empty, size, first bytes;
// each an UploadError with nothing changed) and makes it the only file of
// `base`. The new file is written under a temporary name and renamed into
// place before the base's other files go, so a failed write keeps the
// working logo; that failure reaches the caller.
LogoRecord save_logo(const Upload& upload, std::string_view base = "logo");

// Removes every entry of the branding folder whose name begins with `base`
// and "."; failures are ignored. Never throws.
void delete_logo(std::string_view base = "logo");

// The real path of a stored logo name (only its last "/" part is used) in
// the real branding folder; need not exist. Refuses with UploadError "Logo
// path is outside the branding folder." a name that leads out.
fs::path logo_fullpath(std::string_view stored_name);

}  // namespace kr::files
