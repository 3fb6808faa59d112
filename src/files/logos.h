// The logos: the business's ("logo") and each store's own ("storelogo<id>"),
// one image file each, base + extension, in the branding folder. SVG is
// never taken: it can carry script that would run in the program's pages.
#pragma once

#include <cstdint>
#include <mutex>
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
// each an UploadError with nothing changed) and puts it in place as base +
// extension: written under a hidden temporary name, synced and renamed, so
// a failed write keeps the working logo; that failure reaches the caller.
// The base's other files stay: the caller removes them with
// remove_other_logos once what names the new file is committed.
LogoRecord save_logo(const Upload& upload, std::string_view base = "logo");

// Removes the entries of the branding folder whose names begin with `base`
// and "." but `keep`; one that can't be removed is passed over. Never throws.
void remove_other_logos(std::string_view base, std::string_view keep);

// Held from a logo's write to the removal of its base's other files, and
// by a removal, so that what names a logo always names the file on disk.
std::mutex& logo_lock();

// Removes every entry of the branding folder whose name begins with `base`
// and "."; failures are ignored. Never throws.
void delete_logo(std::string_view base = "logo");

// The real path of a stored logo name (only its last "/" part is used) in
// the real branding folder; need not exist. Refuses with UploadError "Logo
// path is outside the branding folder." a name that leads out.
fs::path logo_fullpath(std::string_view stored_name);

}  // namespace kr::files
