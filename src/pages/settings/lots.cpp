// The Orders and Lots tab's forms: which lot a new order line takes, and
// the automatic lot status rules.
#include <string>

#include "calc/stock/lot_status.h"
#include "calc/stock/lot_vocab.h"
#include "calc/stock/pick.h"
#include "core/text.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

Response settings_lot_pick(Request& req) {
  const std::string key = req.form().value("lot_pick");
  bool known = false;
  for (const auto& m : vocab::LOT_PICK_METHODS) known = known || m.key == key;
  if (!known) return _refuse(req, "Pick one of the options shown.", "orders");
  db::Connection& c = req.conn();
  // Stored for the default too, so the choice stays what was picked.
  db::set_meta(c, "lot_pick", Value(key));
  c.commit();
  const calc::LotPickInfo info = calc::lot_pick_info(key);
  web::flash(req,
             key == "manual"
                 ? std::string("New order lines now start with no lot; you pick it each time.")
                 : "New order lines now get their lot by " + info.name + " (" + text::lower(info.full) + ").",
             "ok");
  return Response::redirect(_settings(req.app(), "orders"));
}

Response settings_auto_status(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  // Every rule is written: on is no key at all, off is "0".
  for (const auto& r : calc::AUTO_STATUS_RULES())
    db::set_meta(c, r.key, form.value(r.key) == "1" ? Value() : Value("0"));
  c.commit();
  std::vector<std::string> on;
  for (const auto& r : calc::AUTO_STATUS_RULES())
    if (calc::auto_status_on(c, r.key)) on.push_back(wording::say(r.label).text_or_empty());
  // The check after this request then acts on the lots the rules now cover,
  // with messages of its own after this one.
  web::flash(req, "Automatic lot status: " + (on.empty() ? std::string("all off") : text::join(on, "; ")) + ".", "ok");
  return Response::redirect(_settings(req.app(), "orders"));
}

}  // namespace kr::pages::routes_settings
