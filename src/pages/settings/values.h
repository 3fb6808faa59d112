// What the Settings page hands its template.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "web/http.h"

namespace kr::pages::routes_settings {

// The meta keys each tab draws, beside its include: only these reach the
// template, so a stored secret (mail password, store keys, the backup
// lock) never does. A tab that draws settings adds its row here.
const std::vector<std::pair<std::string, std::vector<std::string>>>& SHOWN_META();

// Every meta row, key to text, read once (db::meta_all).
Map read_meta(db::Connection& c);

// The page's values for the tab the query asks for: the frame's values on
// every GET, the chosen tab's own values (every other tab's in its empty
// form) and, on the overview only, the status lines.
Map page_values(web::Request& req, db::Connection& c);

}  // namespace kr::pages::routes_settings
