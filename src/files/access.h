// Stored files by their stored names: resolving a name without ever leaving
// its store, deleting, re-hashing and sizing. A stored name comes back from
// pages and database rows (which a spreadsheet round-trip can edit), so every
// name is resolved with symbolic links followed and must land inside the
// real root. An empty `root` is the COA store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"

namespace kr::files {

// The real path of `stored_name` under the real `root` (which need not
// exist). Refuses with UploadError "That path is outside the document
// store." a name that leads out through "..", an absolute path or a link.
fs::path path_of(std::string_view stored_name, const fs::path& root = {});

// Removes one stored file, and the folder that held it when that folder is
// now empty and lies strictly below the real root (the root itself is never
// removed). True when the file was removed; false for a refused name, a
// missing file, a folder, or a failed removal. Never throws.
bool delete_file(std::string_view stored_name, const fs::path& root = {});

// Re-hashes a stored file in 1 MiB chunks: "ok" when its SHA-256 equals
// `expected` exactly (lower-case hex), "altered" otherwise, "missing" when
// nothing is there, "unreadable" for a refused name. An error opening or
// reading the file reaches the caller (std::system_error).
std::string verify(std::string_view stored_name, std::string_view expected, const fs::path& root = {});

struct StoreSize {
  int64_t files = 0;
  int64_t bytes = 0;
  bool operator==(const StoreSize&) const = default;
};
// Counts the files under `root` and their bytes, walking every folder but
// links to folders, leaving out the top-level folders named in `skip` (a
// folder of that name further down is counted) and every ".part" file. A
// root that does not exist, or a folder that cannot be listed, adds
// nothing; an error sizing one listed file (a dangling link) reaches the
// caller.
StoreSize store_size(const fs::path& root = {}, const std::vector<std::string>& skip = {});

// A size label: "512 B", "1.5 KB", "3.0 MB", "5120.0 GB" (no unit above GB).
std::string human_bytes(std::optional<double> count);

}  // namespace kr::files
