// Values of Settings tabs whose pages aren't built yet.
#include "pages/settings/neighbours.h"

#include "db/db.h"

namespace kr::pages::routes_settings {

Value _woo_tab(web::Request&, db::Connection&) { return Value(); }

Map _network_status(db::Connection& c) {
  return Map{{"on", Value(db::get_meta(c, "lan_access").text_or_empty() == "1")},
             {"running", Value(false)},
             {"urls", Value(List{})},
             {"os_name", Value("Linux")},
             {"on_mac", Value(false)}};
}

bool _shortcuts_offered() { return false; }

}  // namespace kr::pages::routes_settings
