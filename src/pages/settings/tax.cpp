// The Tax tab's forms: the default rate with whether shipping is taxed, and
// the states with rates of their own.
#include "calc/money/tax.h"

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

Response save_rate(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  const std::string rate_text = text::strip(form.value("tax_rate_default"));
  // The range is checked on the rate as it will be kept: 99.99999 would be
  // kept as 100.
  std::optional<std::string> kept;
  if (!rate_text.empty()) {
    const std::optional<double> rate = helpers::num_or_none(Value(rate_text));
    if (rate) kept = num::general(*rate);
    const std::optional<double> stored = kept ? num::parse_number(*kept) : std::nullopt;
    if (!stored || *stored < 0 || *stored >= 100)
      return _refuse(req, "The tax rate is a percentage, e.g. 8.25.", "tax");
  }
  db::set_meta(c, "tax_rate_default", kept ? Value(*kept) : Value());
  const bool was_taxed = calc::tax_settings(c).shipping;
  const bool taxed = !form.value("tax_shipping").empty();
  // Orders already under way keep the choice they started with.
  if (was_taxed != taxed) calc::fix_started_tax_shipping(c, was_taxed);
  db::set_meta(c, "tax_shipping", taxed ? Value("1") : Value());
  c.commit();
  web::flash(req,
             "Tax settings saved. " + (kept ? "New orders get " + *kept + "% tax."
                                            : std::string("New orders get no tax unless you type it.")),
             "ok");
  return Response::redirect(_settings(req.app(), "tax"));
}

Response add_state(Request& req) {
  const web::MultiDict& form = req.form();
  const std::optional<std::string> code = calc::us_state(Value(form.value("state")));
  if (!code) return _refuse(req, "Pick a state.", "tax");
  const std::optional<double> rate = helpers::num_or_none(Value(text::strip(form.value("rate"))));
  if (!rate || *rate < 0 || *rate >= 100) return _refuse(req, "Enter the rate as a percentage, e.g. 8.25.", "tax");
  db::Connection& c = req.conn();
  calc::set_state_rate(c, *code, *rate);
  c.commit();
  web::flash(req, "Orders shipping to " + vocab::state_tax(*code)->name + " now get " + num::general(*rate) + "% tax.",
             "ok");
  return Response::redirect(_settings(req.app(), "tax"));
}

Response remove_state(Request& req) {
  // A place that is no state is refused as adding refuses it, rather than
  // told it "now uses the default rate".
  const std::optional<std::string> code = calc::us_state(Value(req.form().value("state")));
  if (!code) return _refuse(req, "Pick a state.", "tax");
  db::Connection& c = req.conn();
  calc::remove_state_rate(c, *code);
  c.commit();
  web::flash(req, vocab::state_tax(*code)->name + " now uses the default rate.", "ok");
  return Response::redirect(_settings(req.app(), "tax"));
}

}  // namespace

Response settings_tax(Request& req) {
  const std::string action = req.form().value("action");
  if (action.empty() || action == "save") return save_rate(req);
  if (action == "add_state") return add_state(req);
  if (action == "remove_state") return remove_state(req);
  return Response::redirect(_settings(req.app(), "tax"));
}

}  // namespace kr::pages::routes_settings
