// The Packing Slips tab's form: the slip template and the web address
// customers reach this business under.
#include <string>

#include "coa_share/coa_share.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "slips/slips.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

Response settings_slip(Request& req) {
  // Only the posted body counts: a link carrying ?action=reset must not
  // throw the template away.
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  if (form.value("action") == "reset") {
    db::set_meta(c, "packing_slip", Value());
    c.commit();
    web::flash(req, "Packing slips are back to the standard layout.", "ok");
    return Response::redirect(_settings(req.app(), "slips"));
  }
  if (form.contains("coa_public_url")) {
    std::optional<std::string> base;
    try {
      base = coa_share::clean_base(form.get("coa_public_url"));
    } catch (const coa_share::ShareError& e) {
      return _refuse(req, e.what(), "slips");
    }
    db::set_meta(c, "coa_public_url", base ? Value(*base) : Value());
  }
  slips::save(c, slips::from_form([&](std::string_view name) { return form.get(name); }));
  c.commit();
  web::flash(req, "Packing slip template saved.", "ok");
  return Response::redirect(_settings(req.app(), "slips"));
}

Map _slip_query(const Map& slip) {
  Map out;
  for (const auto& [key, value] : slip) {
    if (value.is_bool()) {
      out.set(key, Value(value.as_bool() ? "1" : ""));
    } else {
      out.set(key, value);
    }
  }
  return out;
}

}  // namespace kr::pages::routes_settings
