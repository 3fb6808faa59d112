// The Add COA page: a certificate given without its lot, held and read,
// then filed on the lot it matches (or any other), or discarded.
#include "coa/problems.h"
#include "core/text.h"
#include "files/staging.h"
#include "helpers/helpers.h"
#include "lots/autofill.h"
#include "lots/coa_filing.h"
#include "lots/coa_pages.h"
#include "lots/errors.h"
#include "lots/proposals.h"
#include "lots/staged.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"
#include "site/tables.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

constexpr const char* NO_LONGER_WAITING = "That COA is no longer waiting (they're kept for a day). Add it again.";

// The name of the held COA travels in the address as coa, so the page can be reloaded while the
// COA is held. Without a name this leads to the blank form.
Response to_page(Request& req, const std::string& held = "") {
  if (held.empty()) return Response::redirect(req.app().url_for("coa_add"));
  return Response::redirect(req.app().url_for("coa_add", Map{{"coa", Value(held)}}));
}

// The held COA is not there (any more): said, and back to the blank page.
// A filing that finds it gone is refused; a page opened for it is not.
Response gone(Request& req, bool refused) {
  req.refused = refused;
  web::flash(req, NO_LONGER_WAITING, "warn");
  return to_page(req);
}

// Takes an uploaded file or an address, whichever was given, and hands both to _stage_coa, whose
// LotError text is shown as it is. Success redirects to the page that shows the held COA, so a
// reload there does not post the file again.
Response hold(Request& req) {
  const auto posted = internal::_named_files(req, "document");
  std::optional<files::Upload> upload;
  // One held COA comes from one file, so just the first is used. The others are not kept, which
  // the message below tells the user: three files give "the other 2".
  if (!posted.empty()) upload = files::posted(*posted.front());
  std::string held;
  try {
    held = lots::_stage_coa(upload, req.form().value("url"));
  } catch (const lots::LotError& e) {
    req.refused = true;
    web::flash(req, e.what(), "error");
    return to_page(req);
  }
  if (posted.size() > 1)
    web::flash(req,
               text::fill("Reading the first file. With no lot chosen, COAs are added one at a time; add the other "
                          "{} after this one.",
                          {std::to_string(posted.size() - 1)}),
               "warn");
  return to_page(req, held);
}

Value get(const Value& m, const char* key) {
  return m.is_map() && m.as_map().contains(key) ? m.as_map().get(key) : Value();
}

// Shows a held COA in two stages. While it is still being read, a waiting page is returned. Once
// reading has finished, its fields are compared with the lots, a lot may be preselected, and the
// problems and the product are worked out for the form. This function files nothing.
Response show(Request& req, const std::string& held) {
  auto info = files::staged_info(held);
  if (!info || !info->is_map()) return gone(req, false);
  try {
    // A false result means the reading is not over yet. A LotError ends the attempt with its
    // message on the blank page, and the request is not marked as refused, since this is a page
    // view.
    auto done = lots::_finish_staged(held, *info);
    if (!done)
      return internal::_reading_page(req, get(*info, "filename").text_or_empty(), req.app().url_for("coa_add"),
                                     "Add another COA", "shows what it read");
  } catch (const lots::LotError& e) {
    web::flash(req, e.what(), "error");
    return to_page(req);
  }
  // The first copy was taken before _finish_staged ran, so the details are read again to get the
  // fields it left. The COA can also have disappeared in the meantime, hence the second check.
  info = files::staged_info(held);
  if (!info || !info->is_map()) return gone(req, false);
  // A certificate without readable fields continues with an empty map, so it can still be filed by
  // hand.
  Value fields = get(*info, "fields");
  if (!fields.is_map()) fields = Value(Map{});
  const coa::FieldRecord record = lots::field_record(fields);

  db::Connection& c = req.conn();
  const auto matches = lots::coa_lot_matches(c, record, get(*info, "filename").text_or_empty());
  List match_list;
  for (const auto& m : matches) {
    List why;
    for (const auto& w : m.why) why.push_back(Value(w));
    match_list.push_back(
        Value(Map{{"lot", Value(m.lot)}, {"same_batch", Value(m.same_batch)}, {"why", Value(std::move(why))}}));
  }
  Value chosen;
  std::optional<double> strength;
  // A lot is preselected just when the first match is of the same batch. Weaker matches are listed
  // with their reasons, but the user has to pick one. Since the front entry alone is examined,
  // this depends on the order in which coa_lot_matches returns them.
  if (!matches.empty() && matches.front().same_batch) {
    chosen = matches.front().lot.get("lot_id");
    strength = helpers::num_or_none(matches.front().lot.get("strength"));
  }
  Value product;
  if (auto sku = lots::_suggest_sku(c, fields))
    if (auto row = lots::product_row(c, *sku)) product = Value(std::move(*row));
  // The strength of the preselected lot goes first and the suggested product's fills in when there
  // is none. With neither, the problem check below runs without a strength to compare.
  if (!strength && product.is_map()) strength = helpers::num_or_none(product.as_map().get("strength_mg_per_vial"));

  // The order and the labels come from the site table, and a field the certificate does not have
  // is left out, not shown blank.
  List shown;
  for (const auto& [key, label] : site::COA_ADD_SHOWN())
    if (record.has(key)) shown.push_back(Value::tuple({Value(label), Value(record.text(key))}));
  List issues;
  for (const auto& p : coa::problems(record, strength))
    issues.push_back(Value(Map{{"level", Value(p.level)}, {"field", Value(p.field)}, {"text", Value(p.text)}}));
  const std::string batch = record.text("cdmo_lot_number");
  return req.app().render(req, "coa_add.html",
                          Map{{"staged", Value(Map{{"name", Value(held)},
                                                   {"filename", get(*info, "filename")},
                                                   {"source_url", get(*info, "source_url")},
                                                   {"note", get(*info, "note")}})},
                              {"shown", Value(std::move(shown))},
                              {"issues", Value(std::move(issues))},
                              {"matches", Value(std::move(match_list))},
                              {"chosen", chosen},
                              {"product", product},
                              {"batch", batch.empty() ? Value() : Value(batch)},
                              {"lots", Value(lots::coa_add_lots(c))}});
}

}  // namespace

// The same address serves three cases: a POST holds a new COA, a GET without coa shows the blank
// form, and a GET with coa shows what was read.
Response coa_add(Request& req) {
  if (req.method == "POST") return hold(req);
  const std::string held = req.args.value("coa");
  if (held.empty()) return req.app().render(req, "coa_add.html", Map{{"staged", Value()}});
  return show(req, held);
}

Response coa_add_file(Request& req) {
  const web::MultiDict& form = req.form();
  const std::string held = form.value("staged_coa");
  std::string choice = form.value("lot");
  // "__other__" is the entry for a lot outside the suggested ones; the real lot id then comes from
  // the second field.
  if (choice == "__other__") choice = form.value("other_lot");
  const std::string doc_type = lots::doc_type_of(form.value("doc_type"));
  // All the filing is done in this call. The rest of the function just turns its outcome into a
  // message and a destination.
  const auto filed = lots::file_held_coa(req.conn(), held, choice, doc_type, form.value("uploaded_by"));
  using Outcome = lots::HeldFiling::Outcome;
  // Used for the outcomes already and filed, the two whose messages name a lot.
  const auto lot_page = [&] {
    return Response::redirect(req.app().url_for("lot_detail", Map{{"lot_id", Value(filed.lot_id)}}));
  };
  // A missing choice or a failed filing goes back to the page of the same held COA, so the user
  // can try again without adding it anew. A COA that is already on the lot is no refusal: it is
  // reported as ok and leads to that lot.
  switch (filed.outcome) {
    case Outcome::gone:
      return gone(req, true);
    case Outcome::no_lot:
      req.refused = true;
      web::flash(req, "Pick the lot this COA belongs to, or create a new lot from it.", "error");
      return to_page(req, held);
    case Outcome::refused:
      req.refused = true;
      web::flash(req, text::fill("Couldn't file that COA: {}", {filed.message}), "error");
      return to_page(req, held);
    case Outcome::already:
      web::flash(req, text::fill("That COA is already on {} as {}.", {filed.lot_id, filed.filename}), "ok");
      return lot_page();
    case Outcome::filed:
      break;
  }
  web::flash(req, text::fill("Filed {} on {}.", {filed.filename, filed.lot_id}), "ok");
  // Filing has already succeeded at this point, and the lot is filled in from the COA's fields
  // just for the document types that read_into_lot accepts.
  if (lots::read_into_lot(doc_type)) internal::_coa_autofill(req, filed.lot_id, filed.doc_id, filed.fields);
  return lot_page();
}

// The redirect carries no held name, so the address no longer points at the COA that was just
// dropped.
Response coa_add_discard(Request& req) {
  files::discard_staged(req.form().value("staged_coa"));
  web::flash(req, "Discarded. Nothing was filed.", "ok");
  return to_page(req);
}

}  // namespace kr::pages::routes_coa
