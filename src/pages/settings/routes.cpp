// The Settings area's preference forms and routes.
#include "pages/settings/routes.h"

#include <algorithm>

#include "access/access.h"
#include "core/num.h"
#include "db/db.h"
#include "files/logos.h"
#include "helpers/helpers.h"
#include "page_context/context.h"
#include "page_context/lists.h"
#include "pages/settings/agreement.h"
#include "pages/settings/features.h"
#include "pages/settings/users.h"
#include "pages/shared/placeholder.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "stores/brand.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

// Connects the Settings area to the application and holds the handlers for two personal display
// preferences. Registration builds one table of routes, checks it against the access rules, adds
// it, and then installs the template global, the logo upload limit and the agreement gate. It has
// to be called after other code has added its before-request hooks, because it throws unless the
// gate ends up last. Both preference handlers work alike: they check the posted choice, load the
// viewer's stored preferences, change one entry, save the whole map and send the person back to
// where they came from.
void register_routes(web::App& app) {
  // Each entry gives the path, the endpoint name, the methods and the handler. The endpoint is the
  // key looked up in access::RULES below, so a new route needs a rule under the same name.
  // Handlers that act on one person are wrapped by with_int, which names the `uid` part of the
  // path.
  const std::vector<Route> table{
      {"/prefs/list-view", "list_view_pref", {"POST"}, list_view_pref},
      {"/prefs/card-fields", "card_fields_pref", {"POST"}, card_fields_pref},
      {"/settings", "settings_page", {"GET", "POST"}, settings_page},
      {"/settings/count-word", "settings_count_word", {"POST"}, settings_count_word},
      {"/settings/theme", "settings_theme", {"POST"}, settings_theme},
      {"/settings/invoices", "settings_invoices", {"POST"}, settings_invoices},
      {"/settings/ruo-line", "settings_ruo_line", {"POST"}, settings_ruo_line},
      {"/settings/profit-shipping", "settings_profit_shipping", {"POST"}, settings_profit_shipping},
      {"/settings/shipping", "settings_shipping", {"POST"}, settings_shipping},
      {"/settings/tax", "settings_tax", {"POST"}, settings_tax},
      {"/settings/lot-pick", "settings_lot_pick", {"POST"}, settings_lot_pick},
      {"/settings/auto-status", "settings_auto_status", {"POST"}, settings_auto_status},
      {"/settings/payments", "settings_payments", {"POST"}, settings_payments},
      {"/settings/research-use", "settings_ruo", {"POST"}, settings_ruo},
      {"/settings/email", "settings_email", {"POST"}, settings_email},
      {"/settings/logo", "settings_logo", {"POST"}, settings_logo},
      {"/settings/logo-use", "settings_logo_use", {"POST"}, settings_logo_use},
      {"/settings/logo/delete", "settings_logo_delete", {"POST"}, settings_logo_delete},
      {"/settings/packing-slip", "settings_slip", {"POST"}, settings_slip},
      {"/branding/logo", "branding_logo", {"GET"}, branding_logo},
      {"/backups", "backups_page", {"GET"}, backups_page},
      {"/backups/save", "backups_save", {"POST"}, backups_save},
      {"/backups/pick-folder", "backups_pick_folder", {"POST"}, backups_pick_folder},
      {"/backups/download", "backups_download", {"GET"}, backups_download},
      {"/backups/lock", "backups_lock", {"POST"}, backups_lock},
      {"/backups/unlock", "backups_unlock", {"POST"}, backups_unlock},
      {"/backups/restore", "backups_restore", {"POST"}, backups_restore},
      {"/backups/snapshot", "backups_snapshot", {"POST"}, backups_snapshot},
      {"/backups/restore-file", "backups_restore_file", {"POST"}, backups_restore_file},
      {"/backups/restore-file/confirm", "backups_restore_file_confirm", {"POST"}, backups_restore_file_confirm},
      {"/backups/restore-file/cancel", "backups_restore_file_cancel", {"POST"}, backups_restore_file_cancel},
      {"/settings/erase", "settings_erase", {"POST"}, settings_erase},
      {"/setup", "setup", {"GET", "POST"}, setup},
      {"/settings/users/new", "user_new", {"POST"}, user_new},
      {"/settings/users/<int:uid>/save", "user_save", {"POST"}, with_int(user_save, "uid")},
      {"/settings/users/<int:uid>/password", "user_password", {"POST"}, with_int(user_password, "uid")},
      {"/settings/users/<int:uid>/delete", "user_delete", {"POST"}, with_int(user_delete, "uid")},
      {"/settings/features", "features_page", {"GET", "POST"}, features_page},
      {"/settings/updates/check", "updates_check", {"POST"}, updates_check},
      {"/settings/updates/auto", "updates_auto", {"POST"}, updates_auto},
      {"/settings/updates/install", "updates_install", {"POST"}, updates_install},
      {"/settings/updates/file", "updates_file", {"POST"}, updates_file},
      {"/settings/updates/back", "updates_back", {"POST"}, updates_back},
      {"/settings/updates/seen", "updates_seen", {"POST"}, updates_seen},
  };
  // A route without a rule would be refused to all but a full person:
  // better that the program doesn't start.
  for (const auto& r : table)
    if (!access::RULES().count(r.endpoint))
      throw kr::Error(std::string("The Settings route ") + r.endpoint + " has no access rule.");
  // Reached only when the whole table has passed the check, so a missing rule stops the start
  // before a single route of this table is added.
  add_routes(app, table);
  // Every page may show the what's-new note after an update.
  app.templates().add_global("update_whats_new", Value(Function([](Args&) { return _whats_new_for_page(); })));
  // A logo upload larger than the logo may be, with room for the form's
  // own fields, is refused before its body is read.
  app.big_uploads["settings_logo"] = files::LOGO_MAX_BYTES + 65536;
  // The agreement gate stops only a signed-in person, so it runs after
  // every hook of the application, the sign-in gate among them.
  app.before_request("_agreement_gate", _agreement_gate);
  // The check sees the hooks registered up to this moment, so a hook another part adds afterwards
  // would run behind the gate without being noticed here.
  if (app.before_names().back() != "_agreement_gate") throw kr::Error("The agreement gate must run last.");
}

Response list_view_pref(Request& req) {
  const std::string view = req.form().value("list_view");
  const auto& views = site::LIST_VIEWS();
  auto found = std::find_if(views.begin(), views.end(), [&](const site::ListView& v) { return v.key == view; });
  // The key must match exactly, and an unknown one ends here with a 400. The message below depends
  // on this, since it reads the label through `found`.
  if (found == views.end()) throw web::HttpError(400);
  db::Connection& c = req.conn();
  // The whole map is loaded, one entry is changed and the map is saved again, so the person's
  // other preferences, such as the card fields, are kept.
  Map prefs = page_context::_prefs(c, site::viewer_of(req));
  prefs.set("list_view", Value(view));
  page_context::_save_prefs(c, site::viewer_of(req), prefs);
  web::flash(req, "Lists now use the " + found->label + " view.", "ok");
  return page_context::_back_to_next(req, req.app().url_for("orders"));
}

Response card_fields_pref(Request& req) {
  const std::string list = req.form().value("list");
  const site::Columns* fields = site::lookup(site::CARD_FIELDS(), list);
  // The lookup gives null for a list without phone cards. Stopping here also keeps made-up list
  // names from becoming keys in the stored preferences.
  if (!fields) throw web::HttpError(400);
  db::Connection& c = req.conn();
  Map prefs = page_context::_prefs(c, site::viewer_of(req));
  const Value stored = prefs.get("card_fields");
  // The stored choices are one map from list to fields. Anything else found there, or nothing at
  // all, starts an empty map, and the choices for other lists are carried over unchanged.
  Map chosen = stored.is_map() ? stored.as_map() : Map{};
  if (req.form().value("action") == "reset") {
    // Removing the key differs from saving no ticks: after a reset no choice is stored for the
    // list, while a save with nothing ticked stores an empty one.
    chosen.erase(list);
  } else {
    const std::vector<std::string> ticked = req.form().getlist("field");
    List keep;
    // The loop runs over the list's own fields rather than the ticked values, which settles the
    // order and drops unknown names and repeats. With fields a, b, c and ticks c, a, x, a, it
    // keeps a, c. A field that needs a permission the viewer lacks is left out even when it was
    // posted.
    for (const auto& f : *fields)
      if ((!f.needs || site::viewer_of(req).can(*f.needs)) &&
          std::find(ticked.begin(), ticked.end(), f.key) != ticked.end())
        keep.push_back(Value(f.key));
    chosen.set(list, Value(std::move(keep)));
  }
  // Both branches meet here, so a reset is saved in the same way as a new choice.
  prefs.set("card_fields", Value(std::move(chosen)));
  page_context::_save_prefs(c, site::viewer_of(req), prefs);
  return page_context::_back_to_next(req, req.app().url_for("dashboard"));
}

}  // namespace kr::pages::routes_settings
