// GET /settings (the tabbed page), POST /settings (the Company tab), and the
// count word and theme forms.
#include "core/text.h"
#include "db/db.h"
#include "helpers/toolkit.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "pages/settings/values.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// Every company field is kept as typed, trimmed; an empty one is removed so
// readers fall back to their own default.
Response save_company(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  auto field = [&](const char* name) { return text::strip(form.value(name)); };
  std::vector<std::pair<std::string, std::string>> values;
  values.emplace_back("company_name", field("company_name"));
  values.emplace_back("company_tagline", field("company_tagline"));
  // Capitals come before the cut, so the stored initials are at most three upper-case characters:
  // "acme" becomes "ACME" and then "ACM".
  values.emplace_back("company_initials", text::cut(text::upper(field("company_initials")), 3));
  for (const char* k : {"company_address", "company_email", "company_phone", "company_website"})
    values.emplace_back(k, field(k));
  // The handles are gathered in a map of their own, keyed by the same "company_" names as the form
  // fields, so that _messaging_off can change them before they join the other values.
  Map handles;
  for (const auto& app : vocab::MESSAGING_APPS) {
    const std::string key = "company_" + app.column;
    handles.set(key, Value(field(key.c_str())));
  }
  // This has to run between the two loops: the second one reads back whatever is left in the map,
  // and a handle missing there is read as empty and so removed from the stored settings.
  helpers::_messaging_off(form, handles, "company_");
  for (const auto& app : vocab::MESSAGING_APPS) {
    const std::string key = "company_" + app.column;
    values.emplace_back(key, handles.get(key).text_or_empty());
  }
  // A form that doesn't carry this field leaves the stored version alone, while one that carries
  // it blank removes it. The fields above have no such test, so a post that omits one of them
  // clears it.
  if (form.contains("ruo_version")) values.emplace_back("ruo_version", field("ruo_version"));
  // Nothing is written until the whole form has been read, and the single commit after the loop
  // covers all the fields together.
  for (const auto& [key, value] : values) db::set_meta(c, key, value.empty() ? Value() : Value(value));
  c.commit();
  web::flash(req, "Settings saved.", "ok");
  return Response::redirect(_settings(req.app(), "company"));
}

}  // namespace

Response settings_page(Request& req) {
  if (req.method == "POST") return save_company(req);
  db::Connection& c = req.conn();
  return req.app().render(req, "settings.html", page_values(req, c));
}

Response settings_count_word(Request& req) {
  const std::string word = req.form().value("count_word");
  // The word must match exactly, with no trimming or change of case: "Vial" is refused. The
  // refusal comes before the database is touched.
  if (word != "vial" && word != "unit") return _refuse(req, "Pick one of the options shown.", "company");
  db::Connection& c = req.conn();
  db::set_meta(c, wording::META_KEY, Value(word));
  c.commit();
  // Anything said later in this request reads the new word.
  wording::forget();
  // Adding an "s" gives the right plural because the check above lets just "vial" and "unit"
  // through. A new word with another plural would need its own form here.
  web::flash(req, "The app now counts stock in " + word + "s. Only the wording changed.", "ok");
  return Response::redirect(_settings(req.app(), "company"));
}

Response settings_theme(Request& req) {
  const std::string key = req.form().value("theme");
  // Points into vocab::THEMES rather than at a copy, since the message below needs the theme's
  // label while the form posts its key. It stays null when no key matches, and that is what the
  // refusal tests.
  const vocab::Theme* chosen = nullptr;
  for (const auto& t : vocab::THEMES)
    if (t.key == key) chosen = &t;
  if (!chosen) return _refuse(req, "Pick one of the themes shown.", "appearance");
  db::Connection& c = req.conn();
  db::set_meta(c, "theme", Value(key));
  c.commit();
  web::flash(req, "Theme set to " + chosen->label + ".", "ok");
  return Response::redirect(_settings(req.app(), "appearance"));
}

}  // namespace kr::pages::routes_settings
