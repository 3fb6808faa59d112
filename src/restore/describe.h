// What an uploaded backup holds: whether this version can take its data,
// and the description the owner reads before confirming its restore.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "exchange/archive/reader.h"

namespace kr::restore {

namespace fs = std::filesystem;

// Each table of the database file at `path` (read-only; SQLite's own
// tables and views left out) with its column names.
std::map<std::string, std::set<std::string>> shape(const fs::path& path);

// Whether the staged database was made by a newer version: once a copy of
// it (`staged_db` + ".check") has been brought up to date here, a table of
// it, or a column of one, that the live database doesn't have. The copy
// and its companions go on every path; neither database changes.
bool newer_version(const fs::path& staged_db);

// The backup description, as it is stored beside the staged files:
// token, filename (the name's last part, 120 characters at most), made_at
// (BACKUP_INFO.txt's second line to the second, or null), business,
// counts (lots, orders, customers, coa_files, receipts, photos), sign_ins
// (false only when people sign in and the info says theirs were left out)
// and size (of `zpath` now).
nlohmann::ordered_json describe(const std::string& token, const std::optional<std::string>& filename,
                                const archive::Reader& zip, const fs::path& zpath, const fs::path& staged_db);

}  // namespace kr::restore
