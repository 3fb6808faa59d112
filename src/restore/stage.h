// Staging an uploaded full backup: saved beside the snapshots under a
// fresh token, unlocked when locked, checked and described, while the live
// records and files stay untouched. A staged backup waiting for its
// confirm is exactly staged-<token>.zip, .db and .json, each readable by
// this account alone.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kr::restore {

namespace fs = std::filesystem;

// Stages an upload. `save_upload` puts the uploaded bytes at the path it is
// given (the web core's temporary file renamed there, never copied);
// `filename` is the name the browser gave (it reaches only the
// description); an empty `password` counts as none. Returns the backup
// description, also saved as the token's .json. Refusals are
// backups::NeedsPassword (a locked file without its password, caught
// first) and backups::BackupFileError with the operator's message; a
// damaged zip or database is backups::DAMAGED. Any other failure (a full
// disk, a busy database) passes on unchanged. After every failure none of
// this token's files is left.
nlohmann::ordered_json stage_upload(const std::function<void(const fs::path&)>& save_upload,
                                    const std::optional<std::string>& filename,
                                    const std::optional<std::string>& password);
// The same for a file on disk, copied in 1 MiB pieces (the file stays).
nlohmann::ordered_json stage_upload_from_path(const fs::path& path, const std::optional<std::string>& filename,
                                              const std::optional<std::string>& password);

// The description saved for `token`, or nullopt: a token of the wrong
// form, a missing or unreadable file, or text that isn't JSON.
std::optional<nlohmann::ordered_json> staged_info(const std::optional<std::string>& token);

// A snapshot check's message as said of an uploaded backup's database
// ("That snapshot" becomes "That backup's database").
std::string backup_database_wording(std::string message);

// Removes the token's .upload, .zip, .db and .json files; a token of the
// wrong form removes nothing and raises nothing.
void discard_staged(const std::optional<std::string>& token);

}  // namespace kr::restore
