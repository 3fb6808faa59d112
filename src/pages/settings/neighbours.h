// Values of Settings tabs whose own pages aren't built yet: each answers
// what its tab shows while there is nothing to show.
#pragma once

#include "core/value.h"
#include "db/connection.h"
#include "web/http.h"

namespace kr::pages::routes_settings {

// The WooCommerce tab's store, its details, the stores and price lists:
// none until the tab is drawn.
Value _woo_tab(web::Request& req, db::Connection& c);
// The phone and network access state of the Phones tab.
Map _network_status(db::Connection& c);
// Whether this copy can add its own Start-menu and desktop shortcuts: only
// a desktop program on Windows, which this copy never is.
bool _shortcuts_offered();

}  // namespace kr::pages::routes_settings
