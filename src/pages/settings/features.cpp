// GET and POST /settings/features: which optional parts are in use.
#include "pages/settings/features.h"

#include "calc/customers/in_use.h"
#include "calc/customers/ruo.h"
#include "core/clock.h"
#include "core/json.h"
#include "db/db.h"
#include "helpers/looking.h"
#include "pages/settings/agreement.h"
#include "site/viewer.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

std::vector<std::string> _features_in_use(db::Connection& c) { return calc::features_in_use(c); }

bool _two_step_possible(const Request& req) {
  // There may be no user behind the viewer, so the pointer is tested before its implicit flag is
  // read.
  const access::User* me = helpers::_me(site::viewer_of(req));
  return me && !me->implicit;
}

namespace {

// Draws the form for both the first run and later visits. The rows come from calc::FEATURES, in
// that order, and each is passed as a tuple of key, question and what it covers.
Response show_features(Request& req, db::Connection& c, bool first) {
  const bool asked = db::get_meta(c, "features_asked").truthy();
  Map on = calc::features(c);
  // The starting choice replaces the map completely, so nothing from calc::features mixes with it.
  // Once features_asked is set, even the first-run page shows the saved choice, so coming back to
  // it doesn't undo an answer.
  if (first && !asked) {
    on = Map{};
    for (const auto& [key, value] : FEATURES_FIRST) on.set(std::string(key), Value(value));
  }
  List rows;
  for (const auto& f : calc::FEATURES)
    rows.push_back(
        Value::tuple({Value(std::string(f.key)), Value(std::string(f.question)), Value(std::string(f.covers))}));
  List in_use;
  for (auto& k : _features_in_use(c)) in_use.push_back(Value(std::move(k)));
  return req.app().render(req, "features.html",
                          Map{{"features", Value(std::move(rows))},
                              {"on", Value(std::move(on))},
                              {"first", Value(first)},
                              {"two_step_possible", Value(_two_step_possible(req))},
                              {"asked", Value(asked)},
                              {"in_use", Value(std::move(in_use))}});
}

}  // namespace

Response features_page(Request& req) {
  db::Connection& c = req.conn();
  const bool post = req.method == "POST";
  // The query is looked at for either method, the form only on a POST. This carries the first-run
  // state from the page shown to the save, where it picks the next page.
  const bool first = req.args.value("first") == "1" || (post && req.form().value("first") == "1");
  if (!post) return show_features(req, c, first);
  const web::MultiDict& form = req.form();
  Map choice;
  std::string hidden;
  // Goes through the known features and not the posted fields: an unticked box is stored as false
  // and an unknown field is ignored.
  for (const auto& f : calc::FEATURES) {
    const bool on = form.value(f.key) == "1";
    choice.set(std::string(f.key), Value(on));
    // The separator is added only when something is already listed, so two hidden parts read "A;
    // B".
    if (!on) hidden += (hidden.empty() ? "" : "; ") + std::string(f.covers);
  }
  // The whole choice is one JSON text under a single key, replaced on each save. The time stored
  // next to it is what makes show_features stop offering the starting choice.
  db::set_meta(c, "features", Value(json::dumps(Value(std::move(choice)))));
  db::set_meta(c, "features_asked", Value(clock::now_iso()));
  c.commit();
  // The rest of this request reads the new choice.
  req.g.erase("_features");
  web::flash(req,
             hidden.empty()
                 ? std::string("Saved. Every part of the app is on.")
                 : "Saved. Hidden for now: " + hidden + ". Switch any of them on in Settings \u2192 Features.",
             "ok");
  // Asking isn't enough: the possibility is tested again here, because the posted field alone
  // doesn't show that this person has an account to set up.
  if (first && form.value("two_step") == "1" && _two_step_possible(req)) {
    web::flash(req,
               "Now set up 2-step sign-in: scan the code with your phone's authenticator app. Then carry on with "
               "the Welcome steps from the Dashboard.",
               "ok");
    return Response::redirect(req.app().url_for("account_two_step"));
  }
  return Response::redirect(req.app().url_for(first ? "welcome" : "settings_page"));
}

}  // namespace kr::pages::routes_settings
