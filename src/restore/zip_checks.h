// Checks on an uploaded backup zip before anything is taken out of it: the
// Mac's re-zip of an unpacked backup put back into a backup's layout, and
// every entry held to the names a full backup makes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/archive/reader.h"

namespace kr::restore {

namespace fs = std::filesystem;

// `name` with every backslash read as "/".
std::string normalised(std::string_view name);
// The parts of a normalised name between its slashes ("a/" gives "a", "").
std::vector<std::string> name_parts(std::string_view normalised_name);

// Whether `name` (as stored) is one of the hidden files the Mac adds: its
// first part "__MACOSX", or its last part ".DS_Store" or beginning "._".
bool mac_extra(std::string_view name);

// Rewrites the zip at `zpath` into a backup's layout when it holds Mac
// extras or wraps every entry in one folder that holds kestrum.db; any
// other zip stays byte for byte as it is. The rewrite (at `zpath` +
// ".tidy", then renamed over `zpath`) keeps each kept entry's time and
// external attributes and deflates every file. A damaged archive is the
// reader's archive::ReadError; write failures pass on; a ".tidy" file may
// then be left for the caller to remove.
void tidy_mac_zip(const fs::path& zpath);

// The entry's external attributes (the Unix mode in the upper 16 bits).
uint32_t external_attributes(const archive::Reader& zip, int64_t index);

// Accepts the zip's entries, reading only its directory: kestrum.db at the
// top (as stored), else backups::NOT_A_BACKUP; then, the first failing
// entry deciding, an absolute, drive, ".." or symbolic-link name is the
// unsafe-name refusal (its stored name cut to 80 characters), and a top
// file other than kestrum.db and BACKUP_INFO.txt or a top folder outside
// backups::TOP is NOT_A_BACKUP. Refusals are backups::BackupFileError.
void check_entries(const archive::Reader& zip);

}  // namespace kr::restore
