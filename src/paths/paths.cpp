/*
 * Works out where the program's files live and which words it uses for the computer, then hands
 * these out through getters. load() builds a complete record from the build switches, the
 * environment and the folder rules, and moves it into one shared record; a getter triggers it
 * through ensure_loaded() if nobody called it before. The remaining functions use those paths to
 * create and narrow folders, read the build stamp and compare required parts with dpkg's list.
 * load() sets environment variables and replaces the record without a lock, so it belongs before
 * other threads start.
 */
#include "paths/paths.h"

#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/clock.h"
#include "core/text.h"
#include "paths/certs.h"
#include "paths/words.h"

namespace kr::paths {

namespace {

struct Values {
  bool frozen = true;
  bool mac_app = false;
  std::string os_name, pc, other_pcs, key;
  fs::path app_dir, shipped_dir, resource_dir, data_dir, coa_dir, receipt_dir, photo_dir;
  fs::path db_path, log_path, branding_dir, schema_path, template_dir, static_dir, build_path, requirements_path;
  std::optional<std::string> shipped_certificates;
};

// Built on first use, so code that runs during static initialisation can reach it too.
Values& values() {
  static Values v;
  return v;
}

std::once_flag g_loaded;
std::atomic<uint64_t> g_loads{0};

// An empty app_dir means load() has not run, so an explicit load() made earlier is not repeated.
// Threads that arrive together wait for the first one. load() must not use a getter itself,
// because that would enter the same once_flag again and hang.
void ensure_loaded() {
  std::call_once(g_loaded, [] {
    if (values().app_dir.empty()) load();
  });
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Works on the text of the path and does not resolve links. With /srv as the current folder,
// "data/../x/" becomes "/srv/data/../x/", then "/srv/x/", and finally "/srv/x"; "/" stays as it
// is.
fs::path absolute_normal(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(fs::path(p), ec);
  if (ec) a = fs::current_path() / p;
  a = a.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last part.
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a;
}

// The link names the real program file, so the folder is right even when the program was started
// through a symlink or found on PATH. Without /proc the current folder stands in.
fs::path exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return absolute_normal(exe.string()).parent_path();
}

// The source tree's folder of schema.sql, templates and static.
fs::path source_dir() {
#ifdef KR_SOURCE_RESOURCES
  return fs::path(KR_SOURCE_RESOURCES);
#else
  return exe_dir();
#endif
}

fs::path built_resource_dir(const fs::path& app) {
  // An installed copy keeps its read-only files in ../share/kestrum; a copy
  // run from its build folder uses the source tree's resources, fixed at
  // build time.
  fs::path installed = app.parent_path() / "share" / "kestrum";
  std::error_code ec;
  // schema.sql is the mark of a usable resource folder; a share/kestrum folder without it is
  // passed over.
  if (fs::exists(installed / "schema.sql", ec)) return installed;
  if (fs::exists(app / "resources" / "schema.sql", ec)) return app / "resources";
#ifdef KR_SOURCE_RESOURCES
  return fs::path(KR_SOURCE_RESOURCES);
#else
  return app;
#endif
}

// The variable wins, then the kind of copy decides. A null `source_name` marks the data folder
// itself, which also ends the recursion after one step. From source with KR_DATA_DIR=/srv/d and
// KR_COA_DIR unset, the COA folder is /srv/d/coa_store. In a built copy KR_DATA_DIR moves the data
// folder alone; the document folders stay under mac_home() or beside the program.
fs::path folder_rule(const char* var, const char* built_name, const char* source_name, const Layout& how) {
  std::string v = env(var);
  if (!v.empty()) return absolute_normal(v);
  if (!how.frozen) {
    if (!source_name) return how.source_dir;
    // Running from source the document folders follow KR_DATA_DIR as it is now.
    return folder_rule("KR_DATA_DIR", nullptr, nullptr, how) / source_name;
  }
  if (how.mac_app) return mac_home() / built_name;
  return how.app_dir / built_name;
}

}  // namespace

Folders folder_rules(const Layout& how) {
  return Folders{folder_rule("KR_DATA_DIR", "data", nullptr, how), folder_rule("KR_COA_DIR", "COAs", "coa_store", how),
                 folder_rule("KR_RECEIPT_DIR", "Receipts", "receipt_store", how),
                 folder_rule("KR_PHOTO_DIR", "Packing photos", "photo_store", how)};
}

// A `home` passed in is used without looking at the environment. Otherwise the order is
// XDG_DATA_HOME, HOME, then /tmp.
fs::path mac_home(const std::string& home) {
  if (home.empty()) {
    // Only an absolute XDG_DATA_HOME counts; a relative one is ignored.
    std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') return fs::path(xdg) / APP_NAME;
    std::string h = env("HOME");
    if (h.empty()) h = "/tmp";
    return fs::path(h) / ".local" / "share" / APP_NAME;
  }
  return fs::path(home) / ".local" / "share" / APP_NAME;
}

void load() {
  Values v;
#ifdef KR_FROM_SOURCE
  v.frozen = false;
#else
  v.frozen = true;
#endif
#ifdef KR_PORTABLE
  v.mac_app = false;
#else
  // True for a built copy that is not portable, whatever the system: it selects the per-user
  // folders of mac_home() over folders beside the program. on_mac() is the test for the actual
  // system and decides the wording.
  v.mac_app = v.frozen;
#endif
  const bool mac = on_mac();
  v.os_name = mac ? "your Mac" : "this computer";
  v.pc = mac ? "Mac" : "PC";
  v.other_pcs = mac ? "other computers" : "other PCs";
  v.key = mac ? "Cmd" : "Ctrl";

  Layout how{v.frozen, v.mac_app, v.frozen ? exe_dir() : source_dir(), source_dir()};
  v.app_dir = how.app_dir;
  v.shipped_dir = v.app_dir;
  v.resource_dir = v.frozen ? built_resource_dir(v.app_dir) : how.source_dir;
  Folders f = folder_rules(how);
  v.data_dir = f.data;
  v.coa_dir = f.coa;
  v.receipt_dir = f.receipt;
  v.photo_dir = f.photo;

  v.db_path = v.data_dir / DB_NAME;
  v.branding_dir = v.data_dir / "branding";
  v.schema_path = v.resource_dir / "schema.sql";
  v.build_path = v.resource_dir / "BUILD.txt";
  v.requirements_path = v.resource_dir / "requirements.txt";
  v.template_dir = v.resource_dir / "templates";
  v.static_dir = v.resource_dir / "static";
  v.log_path = v.data_dir / LOG_NAME;

  const char* default_file = X509_get_default_cert_file();
  const char* default_dir = X509_get_default_cert_dir();
  // The places are passed in because the overload without arguments calls resource_dir(), which
  // would go through ensure_loaded() while the shared record is still unfilled.
  v.shipped_certificates = use_shipped_certificates(default_file ? default_file : "", default_dir ? default_dir : "",
                                                    v.resource_dir / SHIPPED_CERTS_NAME);
  // Moved in once everything is worked out, so a load that throws earlier leaves the previous
  // record as it was.
  values() = std::move(v);
  g_loads.fetch_add(1);
}

// Grows by one with each finished load(), so code that keeps something derived from the paths can
// tell that they were worked out again.
uint64_t load_count() { return g_loads.load(); }

bool frozen() {
  ensure_loaded();
  return values().frozen;
}
bool mac_app() {
  ensure_loaded();
  return values().mac_app;
}
bool on_mac() {
#ifdef __APPLE__
  return true;
#else
  return false;
#endif
}

// Each getter returns a reference into the shared record, so a later load() changes the value
// behind it. Copy the value if it must stay the same across a reload.
#define KR_PATH_GETTER(type, name) \
  const type& name() {             \
    ensure_loaded();               \
    return values().name;          \
  }
KR_PATH_GETTER(fs::path, app_dir)
KR_PATH_GETTER(fs::path, shipped_dir)
KR_PATH_GETTER(fs::path, resource_dir)
KR_PATH_GETTER(fs::path, data_dir)
KR_PATH_GETTER(fs::path, coa_dir)
KR_PATH_GETTER(fs::path, receipt_dir)
KR_PATH_GETTER(fs::path, photo_dir)
KR_PATH_GETTER(fs::path, db_path)
KR_PATH_GETTER(fs::path, log_path)
KR_PATH_GETTER(fs::path, branding_dir)
KR_PATH_GETTER(fs::path, schema_path)
KR_PATH_GETTER(fs::path, template_dir)
KR_PATH_GETTER(fs::path, static_dir)
KR_PATH_GETTER(fs::path, build_path)
KR_PATH_GETTER(fs::path, requirements_path)
KR_PATH_GETTER(std::optional<std::string>, shipped_certificates)
KR_PATH_GETTER(std::string, os_name)
KR_PATH_GETTER(std::string, pc)
KR_PATH_GETTER(std::string, other_pcs)
KR_PATH_GETTER(std::string, key)
#undef KR_PATH_GETTER

std::string pc_words(const std::string& text) { return pc_words(text, on_mac()); }

// Plain, case-sensitive replacement of whole phrases: "this PC and other PCs" becomes "this Mac
// and other computers". A wording outside the table, such as "a PC", stays as it is.
std::string pc_words(const std::string& text, bool mac) {
  if (!mac) return text;
  // In this order; no replacement writes "PC", so none undoes another.
  static const std::pair<const char*, const char*> kPairs[] = {{"Another PC", "Another Computer"},
                                                               {"another PC", "another computer"},
                                                               {"new PC", "new computer"},
                                                               {"old PC", "old computer"},
                                                               {"Other PCs", "Other Computers"},
                                                               {"other PCs", "other computers"},
                                                               {"This PC", "This Mac"},
                                                               {"this PC", "this Mac"},
                                                               {"the PC", "the Mac"},
                                                               {"main PC", "main Mac"},
                                                               {"Main PC", "Main Mac"}};
  std::string out = text;
  for (const auto& [from, to] : kPairs) out = text::replace(out, from, to);
  return out;
}

namespace {

// Creates a folder (with parents) and makes the folder itself owner-only
// when this call created it.
void make_own_dir(const fs::path& dir) {
  // create_directories returns false for a folder that already exists, which therefore keeps its
  // permissions. No error_code is passed, so a failure throws.
  if (fs::create_directories(dir)) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
}

// Clears the group and other bits of `p`; true when there were any.
bool narrow(const fs::path& p, fs::perms keep) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  // A link is left alone because setting permissions follows it and would change a target that may
  // lie outside these folders.
  if (ec || fs::is_symlink(st)) return false;
  fs::perms wide = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & wide) == fs::perms::none) return false;
  // The mask drops more than the group and other bits: a folder at 0755 becomes 0700, but a file
  // at 0755 becomes 0600 and loses its execute bit. A file already at 0700 never gets here.
  fs::permissions(p, st.permissions() & keep, fs::perm_options::replace, ec);
  return !ec;
}

}  // namespace

void ensure_data_dir() { make_own_dir(data_dir()); }

void ensure_dirs() {
  make_own_dir(data_dir());
  make_own_dir(coa_dir());
  make_own_dir(receipt_dir());
  make_own_dir(photo_dir());
}

// Returns the paths whose permissions were really changed, so a second run with nothing widened in
// between gives an empty list. A failed change is left out without an error.
std::vector<fs::path> narrow_to_owner() {
  std::vector<fs::path> done;
  const fs::perms dir_keep = fs::perms::owner_all;
  const fs::perms file_keep = fs::perms::owner_read | fs::perms::owner_write;
  const fs::path data = data_dir();
  for (const fs::path& dir : {data, data / "backups", data / ".incoming"}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    if (narrow(dir, dir_keep)) done.push_back(dir);
    // Goes one level deep: regular files directly in the three folders are narrowed, while other
    // subfolders are neither entered nor changed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec) && narrow(it->path(), file_keep)) done.push_back(it->path());
    }
  }
  // For the document folders the folder itself is enough: without access to it, other users can't
  // reach the files inside, whatever their own permissions.
  for (const fs::path& dir : {coa_dir(), receipt_dir(), photo_dir()}) {
    std::error_code ec;
    if (fs::is_directory(dir, ec) && narrow(dir, dir_keep)) done.push_back(dir);
  }
  return done;
}

Map describe() {
  Map m;
  m.set("frozen", Value(frozen()));
  m.set("app_dir", Value(app_dir().string()));
  m.set("resources", Value(resource_dir().string()));
  m.set("data", Value(data_dir().string()));
  m.set("database", Value(db_path().string()));
  m.set("coa_store", Value(coa_dir().string()));
  m.set("receipt_store", Value(receipt_dir().string()));
  m.set("photo_store", Value(photo_dir().string()));
  // No shipped list also covers the case where the environment names a list, so "the system's"
  // here means anything but the shipped one.
  const auto& certs = shipped_certificates();
  m.set("certificates", Value(certs && !certs->empty() ? *certs : std::string("the system's")));
  return m;
}

// ---- build stamp ----

std::optional<std::string> build_stamp() {
  // The build doesn't change under a running program: read once per place
  // it is looked for (tests move the resource folder).
  static std::mutex mu;
  static std::optional<fs::path> read_from;
  static std::optional<std::string> stamp;
  fs::path file = build_path();
  std::lock_guard lock(mu);
  // `read_from` starts empty and so differs from any path on the first call. It is set even when
  // no stamp was found, so a missing file is not looked for again at the same place.
  if (read_from != file) {
    stamp = build_stamp(file);
    read_from = file;
  }
  return stamp;
}

std::optional<std::string> build_stamp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // Stripping first keeps blank lines at the top from becoming an empty first line. The stamp is
  // the first remaining line, cut to 40.
  auto lines = text::splitlines(text::strip(ss.str()));
  std::string first = lines.empty() ? std::string() : text::cut(lines.front(), 40);
  if (first.empty()) return std::nullopt;
  return first;
}

std::string make_build_stamp(std::chrono::system_clock::time_point t) {
  clock::Local l = clock::to_local(t);
  // Hours 0 and 12 both show as 12: 0:05 gives "12:05 AM", 12:05 gives "12:05 PM" and 13:05 gives
  // "1:05 PM".
  int hour12 = l.hour % 12 == 0 ? 12 : l.hour % 12;
  char minutes[3];
  std::snprintf(minutes, sizeof minutes, "%02d", l.minute);
  return std::to_string(l.day.day) + " " + std::string(clock::month_abbr(l.day.month)) + " " +
         std::to_string(l.day.year) + ", " + std::to_string(hour12) + ":" + minutes + (l.hour < 12 ? " AM" : " PM");
}

std::string make_build_stamp() { return make_build_stamp(clock::now()); }

// ---- installed parts ----

namespace {

// name -> version of every installed package in dpkg's status file.
std::map<std::string, std::string> installed_packages(const fs::path& status_file) {
  std::ifstream in(status_file, std::ios::binary);
  if (!in) throw RegistryError("the list of installed packages can't be read: " + status_file.string());
  std::map<std::string, std::string> out;
  std::string line, name, version, status;
  // Closes one package's block and empties the fields for the next. The space before "installed"
  // matters, since "not-installed" must not match. If a name occurs twice, as with two
  // architectures, the first installed one is kept.
  auto finish = [&] {
    // "install ok installed": the last word is the package's state.
    if (!name.empty() && text::ends_with(status, " installed") && !out.count(name)) out[name] = version;
    name.clear();
    version.clear();
    status.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      finish();
      continue;
    }
    // Indented lines continue the field above. Read as fields, a description line such as "
    // Version: 2" would replace the real version.
    if (line[0] == ' ' || line[0] == '\t') continue;
    // The split is at the first colon, so "Version: 1:2.3-4" keeps its epoch and gives "1:2.3-4".
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string field = line.substr(0, colon);
    std::string value = text::strip(line.substr(colon + 1));
    if (field == "Package")
      name = value;
    else if (field == "Version")
      version = value;
    else if (field == "Status")
      status = value;
  }
  // The last block may end without a blank line. If it had one, the name is already empty and this
  // call adds nothing.
  finish();
  return out;
}

}  // namespace

// Reads the whole status file on each call. None means not installed; an unreadable status file
// throws RegistryError instead.
std::optional<std::string> installed_version(const std::string& name, const fs::path& status_file) {
  auto all = installed_packages(status_file);
  auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

// An empty `path` means the shipped requirements list. A list that can't be read gives an empty
// result, the same as nothing missing, whereas an unreadable status file throws once an entry has
// to be looked up.
std::vector<std::string> missing_parts(const fs::path& path, const fs::path& status_file) {
  fs::path list = path.empty() ? requirements_path() : path;
  std::ifstream in(list, std::ios::binary);
  if (!in) return {};
  std::vector<std::string> wanted_lines;
  std::string line;
  while (std::getline(in, line)) wanted_lines.push_back(line);
  if (in.bad()) return {};

  std::optional<std::map<std::string, std::string>> installed;
  std::vector<std::string> out;
  for (std::string entry : wanted_lines) {
    auto hash = entry.find('#');
    if (hash != std::string::npos) entry.resize(hash);
    entry = text::strip(entry);
    auto eq = entry.find("==");
    // Blank lines, pure comments and entries without an exact "==" version are not checked.
    if (eq == std::string::npos) continue;
    std::string name = text::strip(entry.substr(0, eq));
    std::string want = text::strip(entry.substr(eq + 2));
    // Loaded at the first entry that needs it, so a list without pinned entries works on a system
    // that has no dpkg status file.
    if (!installed) installed = installed_packages(status_file);
    auto it = installed->find(name);
    // Versions are compared as text, so "1.2" and "1.2-1" differ. For "libfoo == 1.2 # note" with
    // 1.1 installed the result is "libfoo 1.2 (has 1.1)"; with none installed it is "libfoo 1.2".
    if (it != installed->end() && it->second == want) continue;
    std::string item = name + " " + want;
    if (it != installed->end()) item += " (has " + it->second + ")";
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kr::paths
