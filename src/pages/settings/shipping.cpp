// The Shipping tab's form: the package weight and the tracking email's
// wording.
#include "shipping/shipping.h"

#include <string>

#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// The text as typed with CR LF line ends made LF and white space around it
// removed; nothing when it says what the standard text says.
std::string own_text(const std::string& typed, const std::string& standard) {
  const std::string t = text::strip(text::replace(typed, "\r\n", "\n"));
  return t == text::strip(standard) ? std::string() : t;
}

}  // namespace

Response settings_shipping(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  const std::string weight_text = text::strip(form.value("ship_weight_oz"));
  const std::optional<double> weight = helpers::num_or_none(Value(weight_text));
  if (!weight_text.empty() && (!weight || *weight <= 0))
    return _refuse(req, "Enter the package weight in ounces, e.g. 6.", "shipping");
  if (form.contains("ship_weight_oz"))
    db::set_meta(c, "ship_weight_oz", weight_text.empty() ? Value() : Value(num::general(*weight)));
  const bool reset = !form.value("reset_email").empty();
  const std::pair<const char*, const char*> texts[] = {{"ship_email_subject", shipping::DEFAULT_SUBJECT},
                                                       {"ship_email_body", shipping::DEFAULT_BODY}};
  for (const auto& [key, standard] : texts) {
    const std::string own = reset ? std::string() : own_text(form.value(key), standard);
    db::set_meta(c, key, own.empty() ? Value() : Value(own));
  }
  c.commit();
  web::flash(req, reset ? "Tracking email set back to the standard wording." : "Shipping settings saved.", "ok");
  return Response::redirect(_settings(req.app(), "shipping"));
}

}  // namespace kr::pages::routes_settings
