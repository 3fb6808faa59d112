// The owner's side: the list of sales people with the add form, one
// person's page and the save of their settings.
#include "core/text.h"
#include "helpers/helpers.h"
#include "pages/sales/internal/frame.h"
#include "pages/shared/change.h"
#include "sales/pages.h"
#include "sales/sales.h"
#include "site/viewer.h"

namespace kr::pages::routes_sales::internal {

using web::Request;
using web::Response;

namespace {

std::string person_page(Request& req, int64_t pid) {
  return req.app().url_for("sales_person_detail", Map{{"pid", Value(pid)}});
}

// Where num_or_none finds no number the result is 0.0, so callers cannot tell a missing field from
// a typed 0.
double typed_number(const web::MultiDict& form, std::string_view name) {
  return helpers::num_or_none(Value(form.value(name))).value_or(0.0);
}

}  // namespace

Response sales_people_page(Request& req) {
  return req.app().render(req, "sales_people.html", sales::people_page(req.conn()));
}

Response sales_person_new(Request& req) {
  const auto& form = req.form();
  const std::string back = req.app().url_for("sales_people_page");
  pages::Change ch(req);
  // A double click adds one person: the second sending is answered with
  // the first one's page.
  if (auto again = ch.claim()) return *again;
  // The claim comes before the lock, so a repeated sending is answered without waiting for the
  // write lock.
  ch.lock();
  sales::NewPerson p;
  p.name = form.value("name");
  p.money_mode = form.value("money_mode");
  p.commission_type = form.value("commission_type");
  // Only an empty type falls back to percent. Any other text goes on unchanged to add_person,
  // which refuses by throwing MoveError.
  if (p.commission_type.empty()) p.commission_type = "percent";
  p.commission_value = typed_number(form, "commission_value");
  // A browser sends nothing for an unticked box, so a missing field means false and only the exact
  // text "1" means true.
  p.rep_pays = form.value("rep_pays_discount") == "1";
  p.email = text::strip(form.value("email"));
  p.phone = text::strip(form.value("phone"));
  const std::string list = form.value("price_list_id");
  // No choice of price list is passed on as a null value rather than as empty text, so it is not
  // mistaken for a list id.
  p.price_list_id = list.empty() ? Value() : Value(list);
  int64_t id = 0;
  try {
    id = sales::add_person(ch.conn(), p);
  } catch (const sales::MoveError& e) {
    // The refusal returns before the commit, and the person's page is built only after a
    // successful add, so the starting id of 0 never reaches an address.
    return ch.refuse(std::string("Not added: ") + e.what(), back);
  }
  const std::string target = person_page(req, id);
  ch.commit(target);
  ch.say("Added " + text::strip(p.name) +
         ". Next: give them a sign-in (Settings \u2192 Users, role Sales) and move stock to them.");
  return ch.go(target);
}

Response sales_person_detail(Request& req) {
  db::Connection& c = req.conn();
  Map p = _sp_or_404(c, req.int_view_arg("pid"));
  // The page's content can depend on whether the viewer is an admin, so that is worked out here
  // and handed to the sales code, which is given no request.
  const bool admin = site::viewer_of(req).can("admin");
  return req.app().render(req, "sales_person.html", sales::person_page(c, p, admin));
}

// Loads the person first, so an unknown pid is a 404 before the form is used. Unlike the add form
// this does not call claim, so two sendings each run save_settings.
Response sales_person_save(Request& req) {
  db::Connection& c = req.conn();
  const int64_t pid = req.int_view_arg("pid");
  Map p = _sp_or_404(c, pid);
  const auto& form = req.form();
  sales::Settings s;
  s.name = form.value("name");
  s.money_mode = form.value("money_mode");
  s.email = form.value("email");
  s.phone = form.value("phone");
  s.notes = form.value("notes");
  s.price_list_id = form.value("price_list_id");
  // A missing field counts as unticked, so a form that leaves out `active` switches the person
  // off, and _me_person then answers their own pages with a 404.
  s.active = form.value("active") == "1";
  s.commission_type = form.value("commission_type");
  s.commission_value = typed_number(form, "commission_value");
  s.rep_pays = form.value("rep_pays_discount") == "1";
  // The store is set only when the form has the field. This keeps "not on this form" apart from
  // "sent empty", which reading the value alone would merge into the same empty text.
  if (form.contains("store_id")) s.store_id = form.value("store_id");
  const std::string back = person_page(req, pid);
  pages::Change ch(req);
  try {
    sales::save_settings(c, p, s);
  } catch (const sales::MoveError& e) {
    // Leaving here skips the commit, and the message carries the reason that save_settings threw.
    return ch.refuse(std::string("Not saved: ") + e.what(), back);
  }
  ch.commit(back);
  ch.say("Saved " + text::strip(s.name) + ". Orders already made keep the terms they were made on.");
  return ch.go(back);
}

}  // namespace kr::pages::routes_sales::internal
