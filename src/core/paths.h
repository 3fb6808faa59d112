// Where the program's code, shipped resources and writable data live.
//
// Every value is worked out by load(), once at start-up (and again after the
// start-up turns --data-dir into KR_DATA_DIR); afterwards the values are
// read-only and may be read from any thread. Nothing here checks that a
// folder exists; ensure_dirs()/ensure_data_dir() create them.
//
// On Linux the per-user layout plays the part of the desktop app: the data
// folder is $XDG_DATA_HOME/Kestrum/data (default ~/.local/share/Kestrum/data)
// with COAs, Receipts and Packing photos beside it. A build made with
// KR_PORTABLE keeps everything beside the executable instead.
#pragma once

#include <filesystem>
#include <string>

#include "core/value.h"

namespace kr::paths {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Kestrum";
inline constexpr const char* PROGRAM_NAME = "Kestrum";
inline constexpr const char* DB_NAME = "kestrum.db";
inline constexpr const char* LOG_NAME = "kestrum.log";
inline constexpr const char* PORT_NAME = "kestrum.port";

// Works every value out afresh from the environment.
void load();

bool frozen();     // a built copy (always true for this program)
bool mac_app();    // the Linux desktop layout counts as the app layout
bool on_mac();     // false on Linux
const fs::path& app_dir();
const fs::path& shipped_dir();
const fs::path& resource_dir();
const fs::path& data_dir();
const fs::path& coa_dir();
const fs::path& receipt_dir();
const fs::path& photo_dir();
const fs::path& db_path();
const fs::path& log_path();
const fs::path& branding_dir();
const fs::path& schema_path();
const fs::path& template_dir();
const fs::path& static_dir();
const fs::path& build_path();
const fs::path& requirements_path();

// The words for this computer ("this computer", "PC", "other PCs", "Ctrl").
std::string os_name();
std::string pc();
std::string other_pcs();
std::string key();
// A message in Windows words, in the words of this computer (unchanged off a Mac).
std::string pc_words(const std::string& text);
// The per-user home of the app layout (home given, or the user's own).
fs::path mac_home(const std::string& home = {});

void ensure_dirs();
void ensure_data_dir();

// Where things are, for the start-up log line; keys in a fixed order.
Map describe();

}  // namespace kr::paths
