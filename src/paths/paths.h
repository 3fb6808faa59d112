// Where the program's code, shipped resources and writable data live.
//
// Every value is worked out by load(), once at start-up (and again after the
// start-up turns --data-dir into KR_DATA_DIR); afterwards the values are
// read-only and may be read from any thread. Nothing here checks that a
// folder exists; ensure_dirs()/ensure_data_dir() create them.
//
// Three layouts:
//  - a built copy for the desktop (the default build): the per-user layout,
//    under $XDG_DATA_HOME/Kestrum (default ~/.local/share/Kestrum): "data",
//    "COAs", "Receipts", "Packing photos". It is the installed-app layout
//    (mac_app() is true), so it also keeps a data key file.
//  - a build made with KR_PORTABLE: everything beside the executable.
//  - a build made with KR_FROM_SOURCE (running from the source tree): code,
//    resources and data share the source's resources folder, and the
//    document folders are "coa_store", "receipt_store", "photo_store" in the
//    data folder.
// KR_DATA_DIR moves the data folder; KR_COA_DIR, KR_RECEIPT_DIR and
// KR_PHOTO_DIR each move one document folder (in a built copy the document
// folders do not follow KR_DATA_DIR). Empty counts as unset; other values
// are made absolute against the working folder and normalised, nothing more
// ("~" stays a folder named "~", links are not resolved).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::paths {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Kestrum";
inline constexpr const char* PROGRAM_NAME = "Kestrum";
inline constexpr const char* DB_NAME = "kestrum.db";
inline constexpr const char* LOG_NAME = "kestrum.log";
inline constexpr const char* PORT_NAME = "kestrum.port";
// The file of trusted authorities the program may ship in its resources.
inline constexpr const char* SHIPPED_CERTS_NAME = "cacert.pem";

// Works every value out afresh from the environment, in a fixed order; the
// last step may put the shipped certificate list in force (see
// paths_certs.h), the only change load() makes to the process. Call it only
// while no other thread is running.
void load();
// How many times load() has run: what caches a value made from these paths
// compares, to make it again after the paths were worked out afresh.
uint64_t load_count();

bool frozen();   // a built copy; false when running from the source tree
bool mac_app();  // the installed per-user desktop layout (a built copy)
bool on_mac();   // false on this system; asked afresh at every call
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
// The shipped list of trusted authorities put in force at load, or none
// (the system's own list, or one somebody else named, is in use).
const std::optional<std::string>& shipped_certificates();

// The words for this computer ("this computer", "PC", "other PCs", "Ctrl"),
// fixed at load.
const std::string& os_name();
const std::string& pc();
const std::string& other_pcs();
const std::string& key();
// A message in Windows words ("this PC", "the PC", "other PCs"), in the
// words of this computer; unchanged off a Mac.
std::string pc_words(const std::string& text);
// The per-user home of the installed layout: `home` (or the user's own
// home) joined with ".local/share/Kestrum"; with no `home`, an absolute
// $XDG_DATA_HOME joined with "Kestrum" comes first. Creates nothing.
fs::path mac_home(const std::string& home = {});

// Creates the data folder and the three document folders, with parents;
// existing folders are no error, file-system errors reach the caller. The
// folders are the owner's only (0700): they hold the database's password
// hashes and 2-step secrets, and what people typed.
void ensure_dirs();
// Creates the data folder only (0700).
void ensure_data_dir();
// Narrows what is found wider than the owner's own: the data folder, its
// "backups" and pending-upload folders and the document folders to 0700,
// and the files directly in the data folder and in those two folders
// (database and journals, log and its copies, keys, backups and their notes,
// pending uploads) to 0600. Answers what it narrowed; nothing when all was
// already owner-only. Errors are skipped: a file it can't change stays.
std::vector<fs::path> narrow_to_owner();

// Where things are, for the start-up log line. Keys in this order: frozen,
// app_dir, resources, data, database, coa_store, receipt_store, photo_store,
// certificates ("the system's" when no shipped list is in force).
Map describe();

// The folder rules for one way of running, with the KR_* variables read now.
struct Layout {
  bool frozen = true;
  bool mac_app = false;
  fs::path app_dir;     // the executable's folder, or the source folder
  fs::path source_dir;  // used only when not frozen
};
struct Folders {
  fs::path data, coa, receipt, photo;
};
Folders folder_rules(const Layout& how);

// ---- build stamp and installed parts ----

// The first line of BUILD.txt after the whole file is stripped, cut to 40
// characters; none when the file can't be read or the line is empty. The
// program's own (no argument) is read once per process; a named file afresh.
std::optional<std::string> build_stamp();
std::optional<std::string> build_stamp(const fs::path& file);
// The stamp for a build made at `t` (local time), e.g. "6 Oct 2026, 2:20 PM".
std::string make_build_stamp();
std::string make_build_stamp(std::chrono::system_clock::time_point t);

// The installed-package list could not be read.
class RegistryError : public kr::Error {
 public:
  using kr::Error::Error;
};
// The version of an installed Debian package, read from dpkg's status file;
// none when it isn't installed. Throws RegistryError when the file can't be
// read.
std::optional<std::string> installed_version(const std::string& name,
                                             const fs::path& status_file = "/var/lib/dpkg/status");
// The entries of a requirements list ("name==version" lines, "#" comments)
// not installed at exactly the wanted version, in file order: "name 1.2"
// or "name 1.2 (has 1.1)". `path` empty: requirements_path(). No list: empty.
std::vector<std::string> missing_parts(const fs::path& path = {}, const fs::path& status_file = "/var/lib/dpkg/status");

}  // namespace kr::paths
