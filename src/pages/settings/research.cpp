// The Research-Use tab's form: how customers agree to the research-use
// terms, the terms' link and version, and whether missing agreements are
// warned about.
#include <string>

#include "calc/customers/ruo.h"
#include "core/text.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

Response settings_ruo(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  const std::string mode = form.value("ruo_mode");
  for (const auto& m : calc::RUO_MODES)
    if (m.mode == mode) db::set_meta(c, "ruo_mode", Value(mode));
  // A form without the link leaves the stored one alone.
  if (form.contains("ruo_terms_url")) {
    const std::optional<std::string> link = db::web_link(Value(form.value("ruo_terms_url")));
    const std::string kept = link ? text::cut(*link, 300) : std::string();
    db::set_meta(c, "ruo_terms_url", kept.empty() ? Value() : Value(kept));
  }
  const std::string version = text::strip(form.value("ruo_version"));
  db::set_meta(c, "ruo_version", version.empty() ? Value() : Value(version));
  // Only a form that showed the warning box says anything about it.
  if (form.contains("ruo_warn_shown"))
    db::set_meta(c, "ruo_warn", form.value("ruo_warn") == "1" ? Value() : Value("0"));
  c.commit();
  std::string message = "Research-use settings saved.";
  if (calc::ruo_mode(c) == "website")
    message += " Customers agree on your website: nothing to record here.";
  else if (!calc::ruo_warnings_on(c))
    message += " Missing agreements are no longer warned about.";
  web::flash(req, message, "ok");
  return Response::redirect(_settings(req.app(), "research"));
}

}  // namespace kr::pages::routes_settings
