// The Lot costs page: typing what each lot cost per vial, the cost lists
// that suggest it, and one bill spread over several lots.
#include "lots/lot_costs.h"

#include <fstream>

#include "backups/backups.h"
#include "calc/stock/movements.h"
#include "core/num.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "lots/lots.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/routes.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "wording/wording.h"

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

namespace {

// Carries the view along, so a redirect after a save returns to the full list when that was
// showing. An anchor sends the browser to one section of the page.
std::string page(Request& req, bool show_all, const std::string& anchor = "") {
  Map args;
  if (show_all) args.set("show", Value("all"));
  if (!anchor.empty()) args.set("_anchor", Value(anchor));
  return req.app().url_for("lot_costs", std::move(args));
}

// `show` as the query gives it, else as the form does.
std::string show_of(Request& req) {
  // The query wins even on a POST, and an empty `show` there still counts as given. The form is
  // read only when the query has none.
  if (auto q = req.args.get("show")) return *q;
  return req.method == "POST" ? req.form().value("show") : std::string();
}

// At most `limit` bytes of an uploaded file.
std::string read_at_most(const web::UploadedFile& f, size_t limit) {
  std::ifstream in(f.path(), std::ios::binary);
  // The buffer is made at full size, then cut to what was really read. A file that can't be opened
  // reads 0 bytes and gives an empty text.
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// The last part of an uploaded file's name, whichever separator it uses.
std::string base_name(const std::string& name) {
  // Some browsers send a whole path: "C:\lists\costs.csv" gives "costs.csv". A name with no
  // separator is returned unchanged.
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

Response upload(Request& req, db::Connection& c) {
  const web::UploadedFile* f = req.file("file");
  if (!f || f->filename().empty())
    return internal::refuse(req, "Choose the cost list (.xlsx or .csv).", page(req, false));
  const std::string& name = f->filename();
  // One byte past the limit is asked for, so a file of exactly the limit passes and a larger one
  // shows itself without being read to its end.
  const std::string bytes = read_at_most(*f, static_cast<size_t>(site::DATA_MAX_BYTES) + 1);
  if (bytes.size() > static_cast<size_t>(site::DATA_MAX_BYTES))
    return internal::refuse(req, text::fill("{} is larger than 25 MB, so it wasn't read.", {name}), page(req, false));
  Value prices;
  try {
    prices = calc::read_cost_list(lots::_cost_list_rows(name, bytes));
  } catch (const std::exception&) {
    // Why the file was refused stays out of the message: the fix is the same.
    return internal::refuse(req, text::fill("{} couldn't be read. Save it as .xlsx or .csv and try again.", {name}),
                            page(req, false));
  }
  // A file can be read without trouble and still yield no price, for instance when its columns
  // have other names; that gets its own message.
  if (!prices.is_map() || prices.as_map().empty())
    return internal::refuse(req,
                            text::fill(wording::say("Nothing read from {}: it needs a column called SKU (or 'my SKU') "
                                                    "and one called price per vial (or cost per vial)."),
                                       {name}),
                            page(req, false));
  // `had` says whether another list was there before, which decides if the message explains how
  // the two combine.
  const bool had = lots::add_cost_list(c, base_name(name), prices);
  web::flash(req,
             text::fill("{} prices read from {}.", {std::to_string(prices.as_map().size()), name}) +
                 (had ? " It adds to your other list: for a product in both, the newer purchase is used." : ""),
             "ok");
  return Response::redirect(page(req, req.form().value("show") == "all"));
}

Response save(Request& req, db::Connection& c, const List& rows, bool show_all) {
  const auto& form = req.form();
  // The plan is made from the rows of the view that was posted, with each typed amount stripped of
  // outer spaces. Nothing is written until it has been checked.
  auto plan = lots::plan_lot_costs(rows, [&](const std::string& field) { return text::strip(form.value(field)); });
  // One bad amount stops the whole save, so the good ones aren't saved alone. At most six problems
  // are named: with 9 of them the message lists the first 6.
  if (!plan.problems.empty()) {
    std::vector<std::string> named(plan.problems.begin(),
                                   plan.problems.begin() + std::min<size_t>(6, plan.problems.size()));
    return internal::refuse(req, "Nothing was saved: check the amounts for " + text::join(named, ", ") + ".",
                            page(req, show_all));
  }
  if (plan.changes.empty()) {
    web::flash(req, "Nothing to save: type a cost on at least one lot.", "warn");
    return Response::redirect(page(req, show_all));
  }
  // The snapshot comes after the checks, so a refused or empty save makes none, and before the
  // write, so it holds the costs as they were.
  backups::snapshot("before lot costs");
  lots::write_lot_costs(c, plan.changes);
  c.commit();
  // Sales profit reads the lots' costs through the movement log.
  calc::regenerate_movements(c);
  const size_t n = plan.changes.size();
  web::flash(req,
             text::fill("Costs saved on {} lot{}. Profit on their sales now counts them.",
                        {std::to_string(n), n == 1 ? "" : "s"}),
             "ok");
  return Response::redirect(page(req, show_all));
}

}  // namespace

Response _spread_bill(Request& req, db::Connection& c, bool show_all) {
  const auto& form = req.form();
  const auto total = helpers::num_or_none(Value(form.value("bill_total")));
  // Lots are taken as spread_lots returns them for the ticked ids; the later checks and the sum
  // use that list, not the raw form.
  const List picked = lots::spread_lots(c, form.getlist("bill_lot"));
  double vials = 0;
  for (const auto& l : picked) vials += lots::figure(l.get("vials_received"));
  auto refused = [&](const std::string& message) {
    return internal::refuse(req, message, page(req, show_all, "spread"));
  };
  if (!total || *total <= 0) return refused("Type what the bill came to.");
  if (picked.size() < 2) return refused("Tick at least two lots to spread the bill over.");
  // Also keeps the division below from dividing by zero when none of the ticked lots has vials
  // received.
  if (vials <= 0)
    return refused(wording::say("Those lots have no vials received, so the bill can't be spread over them."));
  // Every vial bears the same share, whichever lot it is in: a bill of 100 over two lots of 100
  // and 200 vials gives 0.333333 a vial. The share is rounded to 6 decimals, so share times vials
  // can differ slightly from the bill.
  const double each = num::round(*total / vials, 6);
  backups::snapshot("before lot costs");
  lots::write_spread(c, picked, each);
  c.commit();
  // Only the ticked lots changed cost, so their ids are passed to the rebuild; a normal save
  // passes none.
  calc::Ids ids;
  for (const auto& l : picked) ids.push_back(l.get("lot_id").text_or_empty());
  calc::regenerate_movements(c, std::nullopt, ids);
  const access::Viewer viewer = site::viewer_of(req);
  web::flash(req,
             text::fill(wording::say("{} spread over {} lots ({} vials): {} a vial."),
                        {helpers::f_money(Value(*total), viewer), std::to_string(picked.size()), num::general(vials),
                         helpers::f_money(Value(each), viewer)}),
             "ok");
  return Response::redirect(page(req, show_all, "spread"));
}

Response lot_costs(Request& req) {
  // Checked before anything else, so it covers the page and each action posted to it.
  if (!helpers::_can(site::viewer_of(req), "view_money")) throw web::HttpError(403);
  db::Connection& c = req.conn();
  const std::string action = req.method == "POST" ? req.form().value("action") : std::string();
  // Upload and forget don't need the lot rows, so they are answered before these are read.
  if (action == "upload") return upload(req, c);
  if (action == "forget") {
    lots::forget_cost_lists(c);
    return Response::redirect(page(req, false));
  }
  const bool show_all = show_of(req) == "all";
  List rows = lots::cost_rows(c, show_all);
  if (action == "spread") return _spread_bill(req, c, show_all);
  if (action == "save") return save(req, c, rows, show_all);
  Map ctx = lots::cost_page_facts(c, rows);
  // The rows are moved into the context only now, because cost_page_facts has just read them. A
  // POST with an unknown action also ends here and simply shows the page.
  ctx.set("rows", Value(std::move(rows)));
  ctx.set("show_all", Value(show_all));
  ctx.set("inventory_tabs", internal::inventory_tabs_value());
  return req.app().render(req, "lot_costs.html", std::move(ctx));
}

}  // namespace kr::pages::routes_inventory
