/*
 * Works out the program's folders and files and keeps them in one process-wide Layout. load()
 * fills a fresh Layout from the executable's place and the KR_* variables, then moves it over the
 * shared one; the getters first pass through ensure_loaded(), so a read before an explicit load()
 * still finds values. The Layout has no lock of its own, so load() must not run while another
 * thread reads.
 */
#include "core/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kr::paths {

namespace {

struct Layout {
  bool frozen = true;
  bool mac_app = false;
  fs::path app_dir, shipped_dir, resource_dir, data_dir, coa_dir, receipt_dir, photo_dir;
  fs::path db_path, log_path, branding_dir, schema_path, template_dir, static_dir, build_path,
      requirements_path;
};

// A function-local static is built on first use, so a getter works even when called while other
// globals are still being set up.
Layout& layout() {
  static Layout l;
  return l;
}

std::once_flag g_loaded;

// After an explicit load() app_dir is filled and nothing is worked out again. If load() throws,
// call_once leaves the flag unset and the next getter tries again.
void ensure_loaded() {
  std::call_once(g_loaded, [] {
    if (layout().app_dir.empty()) load();
  });
}

// An unset variable and an empty one look the same to the callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Works on the text of the path alone: links are not resolved and the folder need not exist.
// "/srv/x/../data/" becomes "/srv/data/" and then "/srv/data", while "/" stays as it is.
fs::path absolute_normal(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(fs::path(p), ec);
  if (ec) a = fs::current_path() / p;
  a = a.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last part.
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a;
}

// The link names the running executable whatever the working directory is; the working directory
// is only the fallback.
fs::path exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

// The presence of schema.sql marks a resource folder. With the executable in /usr/bin the first
// place tried is /usr/share/kestrum.
fs::path find_resource_dir(const fs::path& app) {
  // An installed copy keeps its read-only files in ../share/kestrum; a build
  // tree uses the source tree's resources folder, fixed at build time.
  fs::path installed = app.parent_path() / "share" / "kestrum";
  std::error_code ec;
  if (fs::exists(installed / "schema.sql", ec)) return installed;
  if (fs::exists(app / "resources" / "schema.sql", ec)) return app / "resources";
#ifdef KR_SOURCE_RESOURCES
  return fs::path(KR_SOURCE_RESOURCES);
#else
  return app;
#endif
}

// The variable wins, then the per-user home, then the executable's folder. It reads mac_app and
// app_dir from l, so load() must set both before calling it.
fs::path folder_rule(const char* var, const char* name, const Layout& l) {
  std::string v = env(var);
  if (!v.empty()) return absolute_normal(v);
  if (l.mac_app) return mac_home() / name;
  return l.app_dir / name;
}

}  // namespace

// XDG_DATA_HOME counts only when no home is given; a given "/home/u" yields
// "/home/u/.local/share/Kestrum" regardless.
fs::path mac_home(const std::string& home) {
  std::string h = home;
  if (h.empty()) {
    // The Linux desktop layout lives under the XDG data home.
    std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty()) return fs::path(xdg) / APP_NAME;
    h = env("HOME");
    if (h.empty()) h = "/tmp";
    return fs::path(h) / ".local" / "share" / APP_NAME;
  }
  return fs::path(h) / ".local" / "share" / APP_NAME;
}

void load() {
  // Filled aside, so an exception on the way leaves the shared values as they were. The order
  // matters: app_dir comes before the folders, and those before the paths built on them.
  Layout l;
  l.frozen = true;
#ifdef KR_PORTABLE
  l.mac_app = false;
#else
  l.mac_app = true;
#endif
  l.app_dir = exe_dir();
  l.shipped_dir = l.app_dir;
  l.resource_dir = find_resource_dir(l.app_dir);
  l.data_dir = folder_rule("KR_DATA_DIR", "data", l);
  l.coa_dir = folder_rule("KR_COA_DIR", "COAs", l);
  l.receipt_dir = folder_rule("KR_RECEIPT_DIR", "Receipts", l);
  l.photo_dir = folder_rule("KR_PHOTO_DIR", "Packing photos", l);
  // The database, branding and log follow data_dir, so KR_DATA_DIR moves them too.
  l.db_path = l.data_dir / DB_NAME;
  l.branding_dir = l.data_dir / "branding";
  l.schema_path = l.resource_dir / "schema.sql";
  l.build_path = l.resource_dir / "BUILD.txt";
  l.requirements_path = l.resource_dir / "requirements.txt";
  l.template_dir = l.resource_dir / "templates";
  l.static_dir = l.resource_dir / "static";
  l.log_path = l.data_dir / LOG_NAME;
  layout() = std::move(l);
}

bool frozen() { ensure_loaded(); return layout().frozen; }
bool mac_app() { ensure_loaded(); return layout().mac_app; }
bool on_mac() { return false; }
// Each getter hands out a reference into the shared Layout; a later load() changes the path behind
// a reference already held.
#define KR_PATH_GETTER(name) \
  const fs::path& name() {   \
    ensure_loaded();         \
    return layout().name;    \
  }
KR_PATH_GETTER(app_dir)
KR_PATH_GETTER(shipped_dir)
KR_PATH_GETTER(resource_dir)
KR_PATH_GETTER(data_dir)
KR_PATH_GETTER(coa_dir)
KR_PATH_GETTER(receipt_dir)
KR_PATH_GETTER(photo_dir)
KR_PATH_GETTER(db_path)
KR_PATH_GETTER(log_path)
KR_PATH_GETTER(branding_dir)
KR_PATH_GETTER(schema_path)
KR_PATH_GETTER(template_dir)
KR_PATH_GETTER(static_dir)
KR_PATH_GETTER(build_path)
KR_PATH_GETTER(requirements_path)
#undef KR_PATH_GETTER

std::string os_name() { return on_mac() ? "your Mac" : "this computer"; }
std::string pc() { return on_mac() ? "Mac" : "PC"; }
std::string other_pcs() { return on_mac() ? "other computers" : "other PCs"; }
std::string key() { return on_mac() ? "Cmd" : "Ctrl"; }

std::string pc_words(const std::string& text) {
  if (!on_mac()) return text;
  static const std::pair<const char*, const char*> kPairs[] = {
      {"Another PC", "Another Computer"}, {"another PC", "another computer"},
      {"new PC", "new computer"},         {"old PC", "old computer"},
      {"Other PCs", "Other Computers"},   {"other PCs", "other computers"},
      {"This PC", "This Mac"},            {"this PC", "this Mac"},
      {"the PC", "the Mac"},              {"main PC", "main Mac"},
      {"Main PC", "Main Mac"}};
  std::string out = text;
  for (const auto& [from, to] : kPairs) {
    std::string f(from);
    size_t pos = 0;
    while ((pos = out.find(f, pos)) != std::string::npos) {
      out.replace(pos, f.size(), to);
      // Steps past the inserted words, so the same pair does not search its own replacement.
      pos += std::string(to).size();
    }
  }
  return out;
}

void ensure_data_dir() { fs::create_directories(data_dir()); }

// Missing parent folders are made too, an existing folder is left alone, and a failure throws
// filesystem_error.
void ensure_dirs() {
  fs::create_directories(data_dir());
  fs::create_directories(coa_dir());
  fs::create_directories(receipt_dir());
  fs::create_directories(photo_dir());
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
  m.set("certificates", Value("the system's"));
  return m;
}

}  // namespace kr::paths
