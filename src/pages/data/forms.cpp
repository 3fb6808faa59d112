// The form-order import page: a JotForm zip or EZFormz export waits in the
// data folder while the page shows every product on its forms for the owner
// to match, with a ship date per form; saving the matches commits them, and
// the import runs after a snapshot in one transaction and says what came in.
#include <fstream>

#include "backups/backups.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/jotform/jotform.h"
#include "pages/data/routes.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "web/pending.h"

namespace kr::pages::routes_data {

using web::Request;
using web::Response;
namespace fs = std::filesystem;

namespace {

// Tag under which an upload is claimed for a person. The claim made at upload and the check made
// before the import both use it, so they have to stay the same value.
constexpr const char* KIND = "forms";

// The app's own data folder wins and the general one is used only when that is empty. Saving,
// finding and deleting the waiting export all go through here, so they agree on the place.
fs::path data_folder(const Request& req) {
  const fs::path& dir = req.app().data_dir();
  return dir.empty() ? paths::data_dir() : dir;
}

Value text_list(const std::vector<std::string>& items) {
  List out;
  for (const auto& s : items) out.emplace_back(s);
  return Value(std::move(out));
}

// One product row for the template. An unmatched product carries an empty value as its `sku`, not
// an empty string.
Value row_value(const jotform::MatchRow& r) {
  return Value(Map{{"key", Value(r.key)},
                   {"label", Value(r.name.label)},
                   {"count", Value(r.name.count)},
                   {"forms", text_list(r.name.forms)},
                   {"option", Value(r.name.option)},
                   {"aka", text_list(r.name.aka)},
                   {"in_catalog", Value(r.name.in_catalog)},
                   {"sku", r.sku ? Value(*r.sku) : Value()},
                   {"skip", Value(r.skip)},
                   {"kit", Value(int64_t{r.kit})},
                   {"testing", Value(r.testing)}});
}

// The upload's first bytes say which kind of export it is, whatever the
// browser called it: a zip begins "PK".
bool starts_as_zip(const fs::path& file) {
  // A file that can't be opened, or holds fewer than two bytes, leaves the count below 2 and is
  // taken as not a zip; the reader then decides whether it is any good.
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  return in.gcount() >= 2 && head[0] == 'P' && head[1] == 'K';
}

// One instance for the whole process, made at first use and shared by the setter below and
// jotform_import.
ImportSeams& seams() {
  static ImportSeams s;
  return s;
}

std::string plural(int64_t n) { return n == 1 ? "" : "s"; }
std::string counted(int64_t n, const std::string& noun) { return std::to_string(n) + " " + noun + plural(n); }

// What came in, piece by piece, never empty.
std::string brought_in(const forms::Counts& got) {
  // `got.orders` includes the ones still to pack, so they are taken off first. With 5 orders and 2
  // to pack this says "3 past orders, 2 orders still to pack"; with 2 and 2 the first piece is
  // dropped; with none at all "0 past orders" stays, which keeps the sentence from being empty.
  std::vector<std::string> pieces;
  const int64_t sent = got.orders - got.to_pack;
  if (sent != 0 || got.to_pack == 0) pieces.push_back(counted(sent, "past order"));
  if (got.to_pack)
    pieces.push_back(counted(got.to_pack, "order") +
                     " still to pack (Pending in Orders, with stock taken from your lots)");
  if (got.cancelled) pieces.push_back(std::to_string(got.cancelled) + " cancelled on EZFormz left out");
  if (got.customers) pieces.push_back(counted(got.customers, "new customer"));
  if (got.proofs) pieces.push_back(counted(got.proofs, "payment screenshot"));
  if (got.catalog && got.catalog->products)
    pieces.push_back(counted(got.catalog->products, "product") +
                     " filled in from the EZFormz catalog (prices, costs, strengths, reorder points)");
  if (got.stock && !got.stock->lots.empty()) {
    // The lots include the pre-sale ones: 4 lots of which 1 is pre-sale read as "3 opening lots"
    // and "1 pre-sale lot".
    const int64_t opening = static_cast<int64_t>(got.stock->lots.size()) - got.stock->presale;
    if (opening) pieces.push_back(counted(opening, "opening lot") + " (" + num::general(got.stock->units) + " units)");
    if (got.stock->presale) pieces.push_back(counted(got.stock->presale, "pre-sale lot"));
  }
  if (got.replacements) pieces.push_back(counted(got.replacements, "replacement request") + " noted on their orders");
  return "Brought in: " + text::join(pieces, ", ") + ".";
}

// A file field sent with nothing chosen arrives with a blank filename, so it is passed over. The
// pointer belongs to the request and is good only as long as the request is.
web::UploadedFile* export_upload(Request& req) {
  for (const auto& f : req.files())
    if (f->field() == "export" && !f->filename().empty()) return f.get();
  return nullptr;
}

}  // namespace

// Replaces both seams at once; handing in an empty ImportSeams brings back the real movement
// rebuild.
void set_import_seams_for_tests(ImportSeams s) { seams() = std::move(s); }

// The first name in PENDING_FORMS that exists wins. The error code keeps a failed look-up from
// throwing: it counts as no file.
std::optional<fs::path> _pending_jotform(const Request& req) {
  for (const char* name : site::PENDING_FORMS) {
    fs::path p = data_folder(req) / name;
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
  }
  return std::nullopt;
}

void _clear_pending_forms(const Request& req) {
  for (const char* name : site::PENDING_FORMS) web::_safe_unlink(data_folder(req) / name);
}

// One address serves every stage, and the steps run in a fixed order: clear, take an upload, read
// the waiting file, save matches, import, draw. A request may enter at any of them, because the
// export is read again from disk each time and nothing parsed is kept between requests.
Response jotform_import(Request& req) {
  const bool post = req.method == "POST";
  const web::MultiDict& form = req.form();
  const std::string here = req.app().url_for("jotform_import");
  auto render = [&](Map ctx) { return req.app().render(req, "jotform_import.html", std::move(ctx)); };

  if (post && !form.value("clear").empty()) {
    _clear_pending_forms(req);
    return Response::redirect(here);
  }

  if (web::UploadedFile* upload = post ? export_upload(req) : nullptr) {
    const fs::path dir = data_folder(req);
    fs::create_directories(dir);
    // Both names are emptied before the new file lands. Otherwise an older zip would still be
    // found ahead of a newly uploaded .json, and the page would show the wrong export.
    _clear_pending_forms(req);
    // The position in PENDING_FORMS records the kind: 0 for a zip, 1 for anything else. Later
    // requests know the kind only from the saved name's extension.
    const fs::path dest = dir / site::PENDING_FORMS[starts_as_zip(upload->path()) ? 0 : 1];
    // It holds buyers' names and addresses: readable by this account alone,
    // from before it takes its pending name.
    fs::permissions(upload->path(), fs::perms::owner_read | fs::perms::owner_write);
    upload->save(dest);
    web::_pending_claim(req, KIND);
  }

  // Looked up even right after an upload, so a fresh file and one left by an earlier request take
  // the same path from here on.
  const std::optional<fs::path> pending = _pending_jotform(req);
  if (!pending) return render(Map{{"stage", Value("upload")}});
  const bool ez = pending->extension() != ".zip";

  std::vector<forms::ExportForm> forms;
  try {
    forms = ez ? ezforms::read_export(*pending) : jotform::read_export(*pending);
  } catch (const forms::ExportError& e) {
    // The unreadable file has to go before the redirect: this address would read it again, fail
    // again and redirect to itself without end. The same holds for the handler below.
    web::_safe_unlink(*pending);
    web::flash(req, e.what(), "error");
    return Response::redirect(here);
  } catch (const std::exception& e) {
    web::_safe_unlink(*pending);
    log::warning("form export couldn't be read: " + log::repr(e));
    web::flash(req,
               "That export couldn't be read: it may be damaged or not a JotForm zip / EZFormz .json file. Download "
               "it again and choose it here.",
               "error");
    return Response::redirect(here);
  }

  // The last `catalog` value sent decides: "0" then "1" is on, "0" alone is off. No value at all,
  // as on a first visit, counts as on.
  const std::vector<std::string> catalog_values = form.getlist("catalog");
  const bool catalog = catalog_values.empty() || catalog_values.back() == "1";
  const jotform::Names names = jotform::names_on_forms(forms, catalog);

  Map ship_dates;
  jotform::ImportChoices choices;
  choices.catalog = catalog;
  // Each good date is kept twice in ISO form: `ship_dates` refills the page and `choices` goes to
  // the import. A blank is passed over silently, and an unreadable one only warns, leaving that
  // form without an entry.
  for (const auto& f : forms) {
    const std::string typed = text::strip(form.value("ship_" + f.form_id));
    if (typed.empty()) continue;
    if (auto day = clock::read_iso_date(typed)) {
      ship_dates.set(f.form_id, Value(clock::iso(*day)));
      choices.ship_dates[f.form_id] = clock::iso(*day);
    } else
      web::flash(req, f.title + ": the date sent isn't a date, so each order's own date is used.", "warn");
  }

  db::Connection& c = req.conn();
  std::set<std::string> skipped;
  const bool apply = post && !form.value("apply").empty();
  // Applying saves the matches too. They are committed on their own, ahead of the import, so the
  // matching work survives if the import is then refused or fails.
  if (post && (apply || !form.value("save").empty())) {
    skipped = jotform::save_matches(c, forms, names, form.items(), ez);
    c.commit();
  }
  // The waiting file is shared by everyone using this data folder, so another person's upload may
  // have taken its place since the page was drawn. Checked before the snapshot and the import, so
  // one person's choices are not applied to another's export.
  if (apply && !web::_pending_mine(req, KIND)) {
    web::flash(req,
               "Someone else has uploaded an export since you looked at this one, so nothing was imported. Upload "
               "yours again.",
               "error");
    return Response::redirect(here);
  }

  if (apply) {
    // Not caught: without its snapshot, nothing is imported.
    backups::snapshot("before the JotForm import");
    choices.who = site::viewer_of(req).recorded_name();
    // Declared outside the try because the import fills it as it goes: after a failure, `at_sid`
    // and `at_form` tell the log where it stopped.
    forms::Counts got;
    try {
      jotform::import_in_one_go(c, *pending, forms, choices, got, seams().before_commit);
    } catch (const std::exception& e) {
      log::exception("form import failed at submission " + (got.at_sid.empty() ? "(none)" : got.at_sid) + " of form " +
                         (got.at_form.empty() ? "(none)" : got.at_form),
                     e);
      web::flash(req,
                 std::string("The import stopped part-way, so nothing was brought in (") + e.what() +
                     "). Your data is as it was.",
                 "error");
      // The waiting export is left in place on this path, so the import can be tried again without
      // a new upload.
      return Response::redirect(here);
    }
    const std::string summary = brought_in(got);
    // The import is already committed here, so a failed rebuild must not be reported as a failed
    // import: it is logged, and the person still gets the summary.
    try {
      if (seams().rebuild)
        seams().rebuild(c, got);
      else
        jotform::rebuild_movements(c, got);
    } catch (const std::exception& e) {
      log::exception("movement log not rebuilt after the form import (Movements -> Rebuild fixes it)", e);
    }
    // New customers or products alone don't make this a success: without an order or a replacement
    // request the summary is shown as a warning.
    web::flash(req, summary, got.orders || got.replacements ? "ok" : "warn");
    if (got.proofs_refused)
      web::flash(req,
                 counted(got.proofs_refused, "uploaded file") +
                     " weren't screenshots, photos or PDFs (an iPhone HEIC photo, say), so they were left out.",
                 "warn");
    if (got.proofs_too_large)
      web::flash(req,
                 got.proofs_too_large == 1
                     ? std::string("1 uploaded file over 25 MB was left out.")
                     : std::to_string(got.proofs_too_large) + " uploaded files over 25 MB were left out.",
                 "warn");
    // With nothing left over the export is finished with, and the redirect keeps a page reload
    // from posting the import again. Otherwise the file stays and the preview below is drawn in
    // this same response, showing what still needs a look.
    if (!got.skipped) {
      web::_safe_unlink(*pending);
      return Response::redirect(here);
    }
    web::flash(req,
               counted(got.skipped, "submission") + (got.skipped == 1 ? " still needs" : " still need") + " a look; " +
                   (got.skipped == 1 ? "it's" : "they're") + " listed below.",
               "warn");
  }

  // `skipped` is filled only when this request saved matches; on a plain visit it is empty.
  const jotform::Matches matches = jotform::match_rows(c, forms, names, skipped);
  List rows;
  for (const auto& r : matches.rows) rows.push_back(row_value(r));
  Map kind_pick;
  for (const auto& [id, kind] : matches.kinds) kind_pick.set(id, Value(kind));
  List kinds;
  for (const auto& [key, label] : ezforms::KINDS) kinds.emplace_back(List{Value(key), Value(label)});
  List form_list;
  bool has_catalog = false;
  for (const auto& f : forms) {
    // One form with a non-empty catalog is enough to set this for the whole page.
    has_catalog = has_catalog || (f.catalog && !f.catalog->empty());
    form_list.emplace_back(Map{{"form_id", Value(f.form_id)},
                               {"title", Value(f.title)},
                               {"kind", Value(f.kind)},
                               {"ez", Value(f.source == forms::EZ_SOURCE)},
                               {"subs", Value(static_cast<int64_t>(f.subs.size()))}});
  }
  List plans;
  // Worked out after any import above, so the counts and problems describe the data as it stands
  // now.
  for (const auto& p : jotform::plan(c, forms)) {
    List problems, since;
    for (const auto& [s, why] : p.problems)
      problems.emplace_back(
          Map{{"sid", Value(jotform::bare_sid(s->sid))}, {"name", Value(s->name)}, {"reason", Value(why)}});
    for (const auto& [s, oid] : p.cancelled_since)
      since.emplace_back(Map{{"sid", Value(jotform::bare_sid(s->sid))}, {"order_id", Value(oid)}});
    plans.emplace_back(Map{{"title", Value(p.form->title)},
                           {"ez", Value(p.form->source == forms::EZ_SOURCE)},
                           {"ready", Value(p.ready)},
                           {"done", Value(p.done)},
                           {"waiting", Value(p.waiting)},
                           {"problems", Value(std::move(problems))},
                           {"to_pack", Value(p.to_pack)},
                           {"cancelled", Value(p.cancelled)},
                           {"cancelled_since", Value(std::move(since))}});
  }
  return render(Map{{"stage", Value("preview")},
                    {"plans", Value(std::move(plans))},
                    {"names", Value(std::move(rows))},
                    {"products", Value(jotform::catalog_products(c))},
                    {"ship_dates", Value(std::move(ship_dates))},
                    {"kind_pick", Value(std::move(kind_pick))},
                    {"form_kinds", Value(std::move(kinds))},
                    {"catalog", Value(catalog)},
                    {"has_catalog", Value(has_catalog)},
                    {"ez", Value(ez)},
                    {"forms", Value(std::move(form_list))}});
}

}  // namespace kr::pages::routes_data
