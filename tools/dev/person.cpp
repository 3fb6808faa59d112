// kestrum-dev helpers: what one person sees of the lists and the search.
//
//   helpers layout DATA_DIR USER PAGE   the columns PAGE offers USER, ticked or not,
//                                       then the drawn columns and the values stacked beneath
//   helpers search DATA_DIR USER TEXT   what the search finds for USER, best first,
//                                       then the rows its statements read
//
// USER is a user name of the data folder's accounts, or "-" for whoever uses
// this computer with sign-in off. Both run as a request of that person would.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

#include "access/access.h"
#include "app/app.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "page_context/lists.h"
#include "page_context/search.h"
#include "paths/paths.h"
#include "site/viewer.h"
#include "web/app.h"
#include "web/http.h"

namespace person_verbs {

namespace {

using kr::Map;
using kr::Value;

// Rows stepped by the search's statements, each of which ends with its limit.
int search_rows = 0;

int trace_row(unsigned, void*, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  const size_t n = sql ? std::strlen(sql) : 0;
  if (n > 8 && (std::strcmp(sql + n - 8, " LIMIT 8") == 0 || std::strcmp(sql + n - 8, " LIMIT 6") == 0)) ++search_rows;
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (a.size() != 4) return 2;
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  auto app = kr::app::make_app();
  kr::web::Request req(*app, "GET", "/");
  if (a[2] == "-") {
    kr::site::set_user(req, std::shared_ptr<const kr::access::User>(std::shared_ptr<const kr::access::User>(),
                                                                    &kr::access::NO_SIGN_IN()));
  } else {
    auto row = req.conn().execute("SELECT * FROM users WHERE username = ?", {Value(a[2])}).fetchone();
    if (!row) {
      std::cerr << "no account named " << a[2] << "\n";
      return 1;
    }
    kr::site::set_user(req, std::make_shared<const kr::access::User>(kr::access::user_from_row(*row)));
  }

  if (a[0] == "layout") {
    const auto cols = kr::page_context::_list_columns(req, req.conn(), a[3]);
    for (const auto& [key, label] : cols.offered) {
      const bool shown = std::find(cols.shown.begin(), cols.shown.end(), key) != cols.shown.end();
      std::cout << key << "\t" << label.str() << "\t" << (shown ? "shown" : "-") << "\n";
    }
    const Map layout = kr::page_context::_list_layout(req, req.conn(), a[3]);
    std::cout << "cols: " << kr::json::dumps(layout.get("cols")) << "\n"
              << "beneath: " << kr::json::dumps(layout.get("beneath")) << "\n"
              << "list_view: " << layout.get("list_view").str() << "\n";
    return 0;
  }
  search_rows = 0;
  sqlite3_trace_v2(req.conn().handle(), SQLITE_TRACE_ROW, trace_row, nullptr);
  for (const auto& found : kr::page_context::_search_results(req, a[3])) {
    const Map& m = found.as_map();
    std::cout << m.get("type").str() << "\t" << m.get("label").str() << "\t" << m.get("sub").str() << "\t"
              << m.get("url").str() << "\n";
  }
  sqlite3_trace_v2(req.conn().handle(), 0, nullptr, nullptr);
  std::cout << "rows read: " << search_rows << "\n";
  return 0;
}

int person_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("helpers", "layout DATA_DIR USER PAGE\nsearch DATA_DIR USER TEXT", person_cmd, "layout", "search");

}  // namespace

}  // namespace person_verbs
