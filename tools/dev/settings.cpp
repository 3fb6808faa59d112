// kestrum-dev settings: the Settings overview's status lines and the role
// matrix, from the command line.
//
//   settings status DATA_DIR [USER]   the status lines for every entry, as the
//                                     overview asks them of the implicit owner
//                                     (or of the account USER), in order
//   settings role-matrix              the Users tab's role matrix
//   settings inside-app-folder DATA_DIR PATH
//                                     true or false: whether PATH lies inside
//                                     the program's folder (the one holding
//                                     DATA_DIR), as the Backups page asks
//   settings activity-records DATA_DIR [N]
//                                     the Audit Log tab's record links for the
//                                     latest N activity-log rows (300 unless
//                                     given): id -> [label, address, name]
//
// All but inside-app-folder print one JSON object.
#include <filesystem>
#include <iostream>
#include <set>

#include "access/access.h"
#include "app/app.h"
#include "core/error.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "pages/settings/activity.h"
#include "pages/settings/inside_app_folder.h"
#include "pages/settings/status.h"
#include "pages/settings/tabs.h"
#include "pages/settings/values.h"
#include "paths/paths.h"
#include "site/tables.h"
#include "upgrade/upgrade.h"

namespace settings_verbs {

namespace {

namespace fs = std::filesystem;
namespace rs = kr::pages::routes_settings;
using Json = nlohmann::ordered_json;

int status(const std::vector<std::string>& a) {
  if (a.size() < 2 || a.size() > 3) return 2;
  const fs::path file = kr::dev::db_file(a[1]);
  const std::string folder = fs::is_directory(a[1]) ? a[1] : file.parent_path().string();
  ::setenv("KR_DATA_DIR", folder.c_str(), 1);
  kr::paths::load();
  auto conn = kr::upgrade::init_db(file);
  std::optional<kr::access::User> person;
  if (a.size() == 3) {
    auto row = conn->execute("SELECT * FROM users WHERE username = ?", {kr::Value(a[2])}).fetchone();
    if (!row) throw kr::Error("no account named " + a[2]);
    person = kr::access::user_from_row(*row);
  }
  std::set<std::string> keys;
  for (const auto& [k, label] : kr::site::SETTINGS_TABS()) keys.insert(k);
  for (const auto& [k, endpoint] : kr::site::SETTINGS_LINKS()) keys.insert(k);
  rs::StatusAsker asker{{person ? &*person : &kr::access::NO_SIGN_IN()}, false};
  Json out = Json::object();
  for (const auto& line : rs::_settings_status(*conn, rs::read_meta(*conn), keys, asker))
    out[line.key] = Json::array({line.text, line.warn});
  std::cout << out.dump(1) << "\n";
  return 0;
}

int role_matrix() {
  Json out = Json::object();
  for (const auto& [role, row] : rs::_role_matrix()) {
    Json cells = Json::object();
    for (const auto& [cap, cell] : row.as_map()) cells[cap] = cell.str();
    out[role] = cells;
  }
  std::cout << out.dump(1) << "\n";
  return 0;
}

int inside_app_folder(const std::vector<std::string>& a) {
  if (a.size() != 3) return 2;
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  std::cout << (rs::_inside_app_folder(a[2]) ? "true" : "false") << "\n";
  return 0;
}

int activity_records(const std::vector<std::string>& a) {
  if (a.size() < 2 || a.size() > 3) return 2;
  const int n = a.size() == 3 ? std::stoi(a[2]) : 300;
  if (n < 1) throw kr::Error("N must be 1 or more");
  const fs::path file = kr::dev::db_file(a[1]);
  const std::string folder = fs::is_directory(a[1]) ? a[1] : file.parent_path().string();
  ::setenv("KR_DATA_DIR", folder.c_str(), 1);
  kr::paths::load();
  auto app = kr::app::make_app();
  auto conn = kr::upgrade::init_db(file);
  const kr::List rows = kr::db::to_values(kr::access::recent_activity(*conn, std::nullopt, n));
  std::cout << kr::json::dumps(kr::Value(rs::_activity_records(*app, *conn, rows))) << "\n";
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  if (a[0] == "activity-records") return activity_records(a);
  if (a[0] == "inside-app-folder") return inside_app_folder(a);
  if (a[0] == "status") return status(a);
  if (a[0] == "role-matrix" && a.size() == 1) return role_matrix();
  return 2;
}

int settings_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("settings",
               "status DATA_DIR [USER]\nrole-matrix\ninside-app-folder DATA_DIR PATH\nactivity-records DATA_DIR [N]",
               settings_cmd, "status", "role-matrix", "inside-app-folder", "activity-records");

}  // namespace

}  // namespace settings_verbs
