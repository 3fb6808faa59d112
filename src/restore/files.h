// The backups folder's file helpers shared by restore and erase: snapshot
// and staged-upload names turned into paths, the document stores, and the
// documents set aside beside a snapshot (its ".files" folder) and brought
// back from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace kr::restore {

namespace fs = std::filesystem;

// The piece every copy of an upload, a zip entry or a file is made in.
inline constexpr size_t COPY_PIECE = 1048576;

// The refusal of a staged upload that has gone (restored, cancelled,
// cleared) or a token of the wrong form.
inline constexpr const char* NO_LONGER_WAITING = "That backup is no longer waiting to be restored. Upload it again.";

// A request the operator can be told about as it is: nothing was changed.
class Refused : public kr::Error {
 public:
  using kr::Error::Error;
};

// The path of the snapshot `name` in the backups folder. Refused with
// "Not a snapshot name." unless the whole name is a snapshot's
// (backup-<8 digits>-<6 digits>-<3 digits>.db, ASCII digits, nothing
// around it); nullopt counts as "". Looks at nothing on disk.
fs::path safe(const std::optional<std::string>& name);

// The path of the staged upload "staged-<token><ext>" in the backups
// folder. A token that isn't exactly 32 lower-case hexadecimal characters
// is a backups::BackupFileError telling the operator to upload it again.
fs::path staged(const std::optional<std::string>& token, std::string_view ext);

// The document stores as (label, folder): "COAs", "Receipts",
// "Packing photos", then "branding" when asked for.
std::vector<std::pair<std::string, fs::path>> stores(bool include_branding);

// Moves one file or folder tree to `to`: a rename, or across volumes a
// copy (modification times kept) followed by removal of the source. On a
// failed copy the partial copy is removed and the source stays whole.
// File-system errors are thrown.
void move_path(const fs::path& from, const fs::path& to);

// Moves everything inside `folder` (hidden entries included) into
// `move_to`, made only once there is a first entry, or deletes it when
// `move_to` is nullopt; `folder` itself stays. A folder that isn't there is
// left alone. The first entry that can't be handled stops the work with
// its error; those handled before it stay where they went.
void empty_folder(const fs::path& folder, const std::optional<fs::path>& move_to = std::nullopt);

// Puts the files of a snapshot's ".files" folder `side` back into the
// stores (branding included), never over something already there, then
// removes `side` (ignoring failures). Returns how many files went back; 0
// when `side` isn't a folder. A failed move is thrown and `side` is kept,
// holding what wasn't moved yet.
int return_files(const fs::path& side);

namespace seams {
// The rename every move starts with; tests swap it to force a move across
// volumes. Returns 0 or -1 with errno set, as rename(2).
using RenameFn = int (*)(const char* from, const char* to);
void set_rename(RenameFn fn);  // nullptr puts back ::rename
}  // namespace seams

}  // namespace kr::restore
