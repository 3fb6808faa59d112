// The lot writes of the inventory area: a new lot, lot edit, status
// changes, receiving and the Receiving list, QC and write-off entries, and
// opening stock.
#include <algorithm>
#include <set>

#include "core/clock.h"
#include "core/text.h"
#include "files/staging.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "helpers/toolkit.h"
#include "lots/changes.h"
#include "lots/entries.h"
#include "lots/errors.h"
#include "lots/facts.h"
#include "lots/guards.h"
#include "lots/opening.h"
#include "lots/staged.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/routes.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_inventory {

using internal::_file_staged_coa;
using internal::_lot_form;
using internal::_prefill_from_coa;
using internal::_reading_page;
using internal::refuse;
using web::Request;
using web::Response;

namespace {

// An exact match: case and spaces count.
bool one_of(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::string lot_page(Request& req, const std::string& id) {
  return req.app().url_for("lot_detail", Map{{"lot_id", Value(id)}});
}

// The posted `next` when it is a place inside the application, else `fallback`.
std::string back_to(Request& req, const std::string& fallback) {
  // An empty `next` takes the fallback, whatever web::local makes of it; so does an address
  // web::local doesn't accept.
  auto next = web::local(req, req.form().value("next"));
  return next && !req.form().value("next").empty() ? *next : fallback;
}

// Order ids, each once, sorted, joined by ", ".
std::string order_list(const std::vector<std::string>& ids) {
  // An order released on two lines appears once. The order is that of text, so "A-10" comes before
  // "A-2".
  std::set<std::string> once(ids.begin(), ids.end());
  return text::join(std::vector<std::string>(once.begin(), once.end()), ", ");
}

std::string qty(double v) { return helpers::calc_qty(Value(v)); }

// The flash of orders sent back to waiting, when any were.
void released_flash(Request& req, const std::vector<std::string>& released, const char* words) {
  if (!released.empty()) web::flash(req, text::fill(wording::say(words), {order_list(released)}), "warn");
}

// Shared by lot_status and lot_receive; released_flash fills the {} with the order ids. lot_edit
// passes its own sentence, because there the total was changed and nothing has arrived.
constexpr const char* CAME_SHORT =
    "Fewer vials came than were pre-sold: {} went back to waiting for the next lot (newest orders first).";

}  // namespace

// ---------------------------------------------------------------- a new lot

Response lot_new_coa(Request& req) {
  // Only the first file posted under "document" counts. Without one the upload stays empty and
  // _stage_coa works from the posted url.
  std::optional<files::Upload> upload;
  for (const auto& f : req.files())
    if (f->field() == "document") {
      upload = files::posted(*f);
      break;
    }
  try {
    // The held name travels in the address as `coa`, and lot_new picks the certificate up again
    // from it. No lot is made here.
    const std::string held = lots::_stage_coa(upload, req.form().value("url"));
    return Response::redirect(req.app().url_for("lot_new", Map{{"coa", Value(held)}}));
  } catch (const lots::LotError& e) {
    web::flash(req, e.what(), "error");
    return Response::redirect(req.app().url_for("lot_new"));
  }
}

Response lot_new(Request& req) {
  db::Connection& c = req.conn();
  if (req.method != "POST") {
    const std::string held = req.args.value("coa");
    // Only a GET waits on the reading. Each reload of the still-reading page comes back through
    // here until _finish_staged returns true, and then goes on to the form.
    if (!held.empty() && req.method == "GET") {
      // The reading may still run: the still-reading page asks again by itself.
      try {
        if (auto info = files::staged_info(held); info && !lots::_finish_staged(held, *info))
          return _reading_page(req, info->as_map().get("filename").text_or_empty(), req.app().url_for("inventory"));
      } catch (const lots::LotError& e) {
        web::flash(req, e.what(), "error");
        return Response::redirect(req.app().url_for("lot_new"));
      }
    }
    if (!held.empty()) {
      // Looked up again because _finish_staged has run since the first look, so the fields used
      // below are the current ones. A name that is unknown or has gone ends in the same message.
      const auto info = files::staged_info(held);
      if (!info || !info->is_map()) {
        web::flash(req, "That COA is no longer waiting (they're kept for a day). Read it again.", "warn");
        return Response::redirect(req.app().url_for("lot_new"));
      }
      const Value fields = info->as_map().get("fields");
      // A reading without usable fields is passed on as an empty map, so the form still opens with
      // the certificate attached.
      auto [pre, filled] = _prefill_from_coa(req, c, fields.is_map() ? fields : Value(Map{}));
      // Needs the SKU that the reading proposed, so it has to follow the prefill. It can still
      // find nothing, which is handled like a certificate that has gone.
      auto view = lots::_staged_view(c, held, pre.get("sku").text_or_empty());
      if (!view) {
        web::flash(req, "That COA is no longer waiting (they're kept for a day). Read it again.", "warn");
        return Response::redirect(req.app().url_for("lot_new"));
      }
      List labels;
      // The names of the filled-in fields go to the template with the certificate's view.
      for (const auto& f : filled) labels.push_back(Value(f));
      view->set("filled", Value(std::move(labels)));
      return _lot_form(req, c, std::nullopt, pre, Value(*view));
    }
    // Opens an empty form set up for a lot that is sold before it arrives: presale on, status "On
    // Order".
    if (!req.args.value("presale").empty())
      return _lot_form(req, c, std::nullopt, Map{{"presale", Value("1")}, {"status", Value("On Order")}});
    return _lot_form(req, c, std::nullopt);
  }

  const web::MultiDict& form = req.form();
  // `posted` stays untouched so that the form can be shown again as typed; `data` holds the values
  // worked out from it and is moved into create_lot.
  const Map posted = form.to_map();
  Map data = lots::new_lot_values(posted);
  // Copied out here because `data` is moved away below, while the id is still needed for the
  // message, the filing and the redirect.
  const std::string lot_id = data.get("lot_id").text_or_empty();
  // A refusal shows the form again with what was typed; nothing is written.
  auto again = [&](const std::string& message, bool with_held) {
    // Marks the request refused although the answer is a normal page and not a redirect.
    req.refused = true;
    web::flash(req, message, "error");
    Value staged;
    if (with_held)
      if (auto view = lots::_staged_view(c, form.value("staged_coa"), form.value("sku"))) staged = Value(*view);
    return _lot_form(req, c, std::nullopt, posted, staged);
  };
  // The id is checked before create_lot runs, so a problem with it gets its own message and the
  // held certificate is shown again with the form.
  if (auto problem = lots::new_lot_id_problem(c, lot_id)) return again(*problem, true);
  try {
    lots::create_lot(c, std::move(data), posted);
  } catch (const lots::LotError& e) {
    return again(e.what(), false);
  }
  web::flash(req, "Lot " + lot_id + " created.", "ok");
  // Filing comes after the lot exists, since the certificate is filed under its id. A filing that
  // fails only flashes a message: the lot stays and the browser still goes to its page.
  if (const std::string held = form.value("staged_coa"); !held.empty()) _file_staged_coa(req, c, lot_id, held);
  return Response::redirect(lot_page(req, lot_id));
}

// ---------------------------------------------------------------- lot edit

Response lot_edit(Request& req, const std::string& address_id) {
  db::Connection& c = req.conn();
  auto found = lots::find_lot(c, address_id);
  if (!found) throw web::HttpError(404);
  // The lot as it was before the edit: edit_lot gets it beside the posted form, and a GET shows it
  // in the form.
  const Map before = *found;
  if (req.method != "POST") return _lot_form(req, c, before);

  // The id as stored is used from here on, not the one typed in the address.
  const std::string id = before.get("lot_id").str();
  const std::string edit_page = req.app().url_for("lot_edit", Map{{"lot_id", Value(id)}});
  lots::LotEdit edit;
  try {
    edit = lots::edit_lot(c, before, req.form().to_map(), site::viewer_of(req));
  } catch (const lots::LotError& e) {
    return refuse(req, e.what(), edit_page);
  }
  // Only a warning: the edit is already accepted. With 10 vials sold and a total of 8, the 2 over
  // are what this message is about.
  if (edit.oversold)
    web::flash(req,
               text::fill(wording::say("{} vials more are sold than the total you set: raise the total, or the "
                                       "newest of those orders go back to waiting when it's received."),
                          {qty(*edit.oversold)}),
               "warn");
  web::flash(req, "Lot " + id + " saved.", "ok");
  if (edit.pair) web::flash(req, lots::_pair_words(id, *edit.pair), "ok");
  // Says nothing when no order was released; the other notes above are likewise skipped when they
  // don't apply.
  released_flash(req, edit.released,
                 "Fewer vials than were pre-sold: {} went back to waiting for the next lot (newest orders first).");
  return Response::redirect(lot_page(req, id));
}

// ---------------------------------------------------------------- status and receiving

Response lot_status(Request& req, const std::string& address_id) {
  db::Connection& c = req.conn();
  const std::optional<std::string> posted = req.form().get("status");
  // The status has to be one of the listed words exactly. This comes before the lookup, so a bad
  // status gives 400 even for an unknown lot.
  if (!posted || !one_of(vocab::LOT_STATUSES, *posted)) throw web::HttpError(400);
  const std::string status = *posted;
  auto found = lots::find_lot(c, address_id);
  if (!found) throw web::HttpError(404);
  const std::string id = found->get("lot_id").str();
  // Worked out before the change, because a refusal and a success both return there.
  const std::string back = back_to(req, req.app().url_for("inventory"));
  lots::StatusChange change;
  try {
    change = lots::set_lot_status(c, *found, status);
  } catch (const lots::LotError& e) {
    return refuse(req, e.what(), back);
  }
  web::flash(req, id + " set to " + status + ".", "ok");
  if (change.pair) web::flash(req, lots::_pair_words(id, *change.pair), "ok");
  // A recall gets one more message that points to the next step; it is flashed only after the
  // change has gone through.
  if (status == "Recalled")
    web::flash(req, "Next: Recall list on the lot's page shows every customer who got it, to contact them.", "ok");
  released_flash(req, change.released, CAME_SHORT);
  return Response::redirect(back);
}

Response lot_receive(Request& req, const std::string& address_id) {
  db::Connection& c = req.conn();
  auto found = lots::find_lot_row(c, address_id);
  if (!found) throw web::HttpError(404);
  const std::string id = found->get("lot_id").str();
  const web::MultiDict& form = req.form();
  const std::string back = back_to(req, lot_page(req, id));
  // A missing or empty status means "Available". Beyond that only "Quarantine" and "Hold" are
  // taken, a shorter list than lot_status allows, and other words give 400.
  std::string target = form.value("status");
  if (target.empty()) target = "Available";
  if (target != "Available" && target != "Quarantine" && target != "Hold") throw web::HttpError(400);
  lots::Receipt got;
  try {
    got = lots::receive_lot(c, *found, target, form.to_map());
  } catch (const lots::LotError& e) {
    return refuse(req, e.what(), back);
  }
  // The figures come from the receipt that receive_lot returns, not from the form, so the message
  // shows what was recorded.
  web::flash(req,
             text::fill(wording::say("Received {} \u2014 {} vials, status {}, dated {}."),
                        {id, helpers::calc_qty(got.vials_received), target, got.date_received}),
             "ok");
  released_flash(req, got.released, CAME_SHORT);
  return Response::redirect(back);
}

Response receiving(Request& req) {
  return req.app().render(req, "receiving.html",
                          Map{{"lots", Value(lots::receiving_lots(req.conn()))}, {"today", Value(clock::today())}});
}

// ---------------------------------------------------------------- QC and write-offs

Response qc(Request& req) {
  db::Connection& c = req.conn();
  const std::string list = req.app().url_for("qc");
  if (req.method != "POST") {
    const Map facts = lots::qc_facts(c);
    List lot_options, categories;
    for (const auto& r : facts.get("lots").as_list()) {
      const Value id = r.get("lot_id");
      // Each choice pairs the lot id, which is posted, with a label such as "A-12 · Product · 40
      // available", which is shown.
      lot_options.push_back(
          Value::tuple({id, Value(text::join_filled({id.str(), r.get("product_name").text_or_empty(),
                                                     qty(lots::figure(r.get("vials_available"))) + " available"},
                                                    " \u00b7 "))}));
    }
    for (const auto& k : vocab::QC_CATEGORIES) categories.push_back(Value::tuple({Value(k), qc_label(Value(k))}));
    return req.app().render(req, "qc.html",
                            Map{{"rows", facts.get("rows")},
                                {"lots", facts.get("lots")},
                                {"lot_options", Value(std::move(lot_options))},
                                {"category_options", Value(std::move(categories))},
                                {"today", Value(clock::today())}});
  }
  // Claimed before anything is recorded. When once_claim gives an answer, that answer is sent and
  // no entry is made.
  if (auto again = site::once_claim(req)) return *again;
  lots::QcEntry entry;
  try {
    entry = lots::record_qc(c, req.form().to_map());
  } catch (const lots::LotError& e) {
    // Back at the form, which shows the message and what was typed.
    site::keep_typed(req);
    // The anchor brings the browser back to the add form rather than to the top of the list.
    return refuse(req, e.what(), list + "#add");
  }
  web::flash(req, "QC entry recorded against " + entry.lot_id + ".", "ok");
  // Reached only after record_qc succeeded, so a refused entry doesn't finish the claim. It gives
  // the address to go to, starting from the list.
  const std::string to = site::once_done(req, list);
  // The entry itself is saved at this point; the warning only concerns the fee that was left out
  // of it.
  if (entry.dropped_fee > 0)
    web::flash(req,
               "The " + helpers::_money(Value(entry.dropped_fee)) +
                   " lab fee wasn't saved: a lab fee only counts on QC / Testing. If it's a lab bill, add it in "
                   "Expenses \u2192 Testing/Lab.",
               "warn");
  return Response::redirect(to);
}

Response qc_delete(Request& req, int64_t qc_id) {
  lots::delete_qc(req.conn(), qc_id);
  web::flash(req, "QC entry removed.", "ok");
  return Response::redirect(req.app().url_for("qc"));
}

// ---------------------------------------------------------------- opening stock

Response opening_stock(Request& req) {
  db::Connection& c = req.conn();
  const std::string page = req.app().url_for("opening_stock");
  if (req.method != "POST") {
    Map ctx = lots::opening_stock_facts(c);
    // Tells the template whether this viewer may see money.
    ctx.set("money", Value(site::viewer_of(req).can("view_money")));
    ctx.set("today", Value(clock::today()));
    return req.app().render(req, "opening_stock.html", std::move(ctx));
  }
  lots::OpeningStock done;
  try {
    // Entered as one step: a LotError refuses the form and returns to the page, and the counts
    // below are read only after success.
    done = lots::enter_opening_stock(c, req.form().to_map());
  } catch (const lots::LotError& e) {
    return refuse(req, e.what(), page);
  }
  const int64_t made = done.made, given = done.given, no_cost = done.no_cost;
  std::string message = text::fill("Opening stock entered: {} lot{}.", {std::to_string(made), made == 1 ? "" : "s"});
  // Added only when open orders took stock. The verb follows the count the other way round from
  // the noun: "1 open order line now takes", "3 open order lines now take".
  if (given > 0)
    message += text::fill(" {} open order line{} now take{} stock from them.",
                          {std::to_string(given), given == 1 ? "" : "s", given == 1 ? "s" : ""});
  web::flash(req, message, "ok");
  // Lots without a cost are accepted, so this is a warning after the fact and not a refusal. One
  // lot reads "has no cost yet" and "its sales", several read "have" and "their".
  if (no_cost > 0)
    web::flash(req,
               text::fill("{} lot{} {} no cost yet, so profit on {} sales can't be worked out: add it in Inventory -> "
                          "Lot costs when you have it.",
                          {std::to_string(no_cost), no_cost == 1 ? "" : "s", no_cost == 1 ? "has" : "have",
                           no_cost == 1 ? "its" : "their"}),
               "warn");
  return Response::redirect(req.app().url_for("inventory"));
}

}  // namespace kr::pages::routes_inventory
