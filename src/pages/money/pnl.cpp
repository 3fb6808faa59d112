// The P&L page and the three actions on it for the accountant: the
// year-end package, closing the books and the stock at cost on a day.
#include "calc/reports/pnl.h"

#include <memory>
#include <sstream>

#include "calc/reports/books.h"
#include "calc/reports/splits.h"
#include "calc/stock/stock_day.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/exporter/prefix.h"
#include "exchange/yearend/yearend.h"
#include "pages/money/routes.h"
#include "sheet/sheet.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// No table becomes a null value, which a template can tell apart from a table that is there.
Value split_value(const std::optional<calc::SplitTable>& t) { return t ? Value::from_json(t->to_json()) : Value(); }

// Turns the stock movement into the map the template reads. `so_far` and `day_before` aren't part
// of the rollforward: pnl_page works them out from the window and today's date and passes them in.
Value rollforward_value(const calc::Rollforward& rf, bool so_far, const std::string& day_before) {
  List written;
  for (const auto& [label, value] : rf.written_off) written.push_back(Value::tuple({Value(label), Value(value)}));
  List warnings;
  for (const auto& w : rf.warnings) warnings.push_back(Value(w));
  return Value(Map{{"start", Value(rf.start)},
                   {"end", Value(rf.end)},
                   {"start_value", Value(rf.start_value)},
                   {"received", Value(rf.received)},
                   {"sold", Value(rf.sold)},
                   {"returned", Value(rf.returned)},
                   {"written_off", Value(std::move(written))},
                   {"dead", Value(rf.dead)},
                   {"presold", Value(rf.presold)},
                   {"other", Value(rf.other)},
                   {"end_value", Value(rf.end_value)},
                   {"cogs_estimated", Value(rf.cogs_estimated)},
                   {"warnings", Value(std::move(warnings))},
                   {"so_far", Value(so_far)},
                   {"day_before", Value(day_before)}});
}

Value costless_value(const calc::CostlessSales& s) {
  List products;
  for (const auto& p : s.products)
    products.push_back(Value(Map{{"sku", Value(p.sku)},
                                 {"name", Value(p.name)},
                                 {"known", Value(p.known)},
                                 {"vials", Value(p.vials)},
                                 {"revenue", Value(p.revenue)}}));
  return Value(Map{{"revenue", Value(s.revenue)}, {"vials", Value(s.vials)}, {"products", Value(std::move(products))}});
}

// Window days are plain strings where empty means no bound on that side; sales_without_cost takes
// that as a missing value instead.
std::optional<std::string> opt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// A number for the accountant's files: rounded (halves to even) and never
// written as "-0.0".
sheet::Cell plain(double x, int places) { return num::round(x, places) + 0.0; }

}  // namespace

// Settles the period first, then computes each figure from the same window `w`, so the P&L, the
// splits, the drift and the sales without cost all speak of the same days.
Response pnl_page(Request& req) {
  db::Connection& c = req.conn();
  std::string period = req.args.value("period");
  if (period.empty()) period = "all";
  std::string of = req.args.value("of");
  const calc::PeriodOptions options = calc::period_options(c);
  // For "all", or a word that isn't listed here, `list` stays null and `of` goes on to
  // period_bounds just as it was asked.
  const calc::PeriodChoices* list = period == "month"     ? &options.month
                                    : period == "quarter" ? &options.quarter
                                    : period == "year"    ? &options.year
                                                          : nullptr;
  // With no `of` in the query the first choice offered is taken. It is stored back in `of`, so the
  // template learns which one is shown. An empty list leaves `of` empty.
  if (list && of.empty() && !list->empty()) of = list->front().first;
  const calc::Period bounds = calc::period_bounds(period, of);
  const calc::Window& w = bounds.window;
  const clock::Day today = clock::today_day();
  const std::string today_iso = clock::iso(today);

  Value inv;
  // The stock movement needs a first and a last day and a period that has begun; otherwise `inv`
  // stays null. Days are compared as text, which works because YYYY-MM-DD sorts in date order.
  if (!w.start.empty() && !w.end.empty() && w.start <= today_iso) {
    // A running period is cut off at today. On 2025-05-10, the window 2025-05-01 to 2025-05-31 is
    // computed until 2025-05-10, `so_far` is true and `day_before` is 2025-04-30. A window ending
    // today isn't marked as so far.
    const std::string until = w.end < today_iso ? w.end : today_iso;
    const auto first = clock::parse_day(w.start);
    const std::string day_before = first ? clock::iso(clock::add_days(*first, -1)) : std::string();
    inv = rollforward_value(calc::inventory_rollforward(c, w.start, until), w.end > today_iso, day_before);
  }
  const calc::Pnl p = calc::pnl(c, w);
  const auto closed = calc::books_closed(c);
  // On any day of 2025 this is 2024-12-31. It is offered only while the books are open; once they
  // are closed the form starts from the closing day instead.
  const std::string suggestion = std::to_string(today.year - 1) + "-12-31";
  Value by_method = split_value(calc::pnl_by_method(c, w));
  Value by_store = split_value(calc::pnl_by_store(c, w));
  Value drift;
  // books_drift is handed the P&L just computed, so the page compares with the same figures it
  // shows. No result leaves `drift` null, while a result without rows becomes an empty list; the
  // template can treat the two differently.
  if (auto rows = calc::books_drift(c, w.start, w.end, &p)) {
    List out;
    for (const auto& r : *rows) out.push_back(Value::tuple({Value(r.label), Value(r.kept), Value(r.now)}));
    drift = Value(std::move(out));
  }
  Map ctx{{"pnl", Value::from_json(p.to_json())},
          {"by_method", by_method},
          {"by_store", by_store},
          {"period", Value(period)},
          {"of", Value(of)},
          {"period_label", Value(bounds.label)},
          {"options", _options_value(options)},
          {"inv", inv},
          {"books_closed", closed ? Value(*closed) : Value()},
          {"books_drift", drift},
          {"books_suggest", Value(closed ? *closed : suggestion)},
          {"today_iso", Value(today_iso)},
          {"last_year", Value(static_cast<int64_t>(today.year - 1))},
          {"no_cost", costless_value(calc::sales_without_cost(c, opt(w.start), opt(w.end)))}};
  return req.app().render(req, "pnl.html", std::move(ctx));
}

Response pnl_year_end(Request& req) {
  db::Connection& c = req.conn();
  const calc::Period bounds = calc::period_bounds(req.args.value("period"), req.args.value("of"));
  std::string start = bounds.window.start, end = bounds.window.end, label = bounds.label;
  // A period without a start day falls back to the last calendar year. In 2025 that is 2024-01-01
  // to 2024-12-31 with the label "2024"; all three are replaced together so the label always fits
  // the days.
  if (start.empty()) {
    const int last = clock::today_day().year - 1;
    start = std::to_string(last) + "-01-01";
    end = std::to_string(last) + "-12-31";
    label = std::to_string(last);
  }
  // Shared ownership lets copies of the stream callback use one package, which must live on after
  // this function has returned.
  auto package = std::make_shared<yearend::Package>(yearend::build(c, start, end, label));
  Response r;
  r.mimetype = "application/zip";
  // A zip is bytes and not text, so no charset belongs with its type.
  r.charset.clear();
  r.kind = Response::Kind::Streamed;
  // The package is fully built by now, so its length is known before the first byte is sent.
  r.stream_length = package->size();
  // The callback holds the only reference once the handler returns: the
  // file closes (and so goes) when the answer is dropped, sent whole or not.
  r.stream = [package](uint64_t offset, char* buf, size_t max) { return package->read_at(offset, buf, max); };
  r.set_header("Content-Disposition", web::attachment_disposition(package->name()));
  // Tells browsers and proxies to keep no copy, so a later download is built again from the
  // records as they are then.
  r.set_header("Cache-Control", "no-store");
  return r;
}

// One form serves three actions, told apart by `action`: "accept" keeps the closing day, "open"
// passes an empty day, and anything else closes through the day typed.
Response pnl_close_books(Request& req) {
  db::Connection& c = req.conn();
  const web::MultiDict& form = req.form();
  const std::string action = form.value("action");
  // Read before close_books changes it: "accept" needs the present closing day, and the message
  // after opening names the day that used to hold.
  const auto before = calc::books_closed(c);
  std::string day;
  if (action == "accept")
    day = before.value_or("");
  else if (action != "open")
    day = text::strip(form.value("day"));
  // Returns the reason for a refusal, or none once the change is made; only then is it committed.
  const auto problem = calc::close_books(c, day, action == "accept");
  if (problem) {
    req.refused = true;
    web::flash(req, *problem, "error");
  } else {
    c.commit();
    // "accept" is tested first because it also carries a day, and would otherwise be reported as a
    // new closing.
    if (action == "accept")
      web::flash(req, "The closed figures are now the P&L's figures as they are today.", "ok");
    else if (!day.empty())
      web::flash(req,
                 "The books are closed through " + calc::_longdate(day) +
                     ": records dated on or before then can't be added, changed or deleted by hand, and this P&L "
                     "tells you if a figure for those dates ever moves.",
                 "ok");
    else if (before)
      web::flash(
          req, "The books are open again: records dated on or before " + calc::_longdate(*before) + " can be changed.",
          "ok");
    else
      web::flash(req, "The books are open.", "ok");
  }
  // Leads back to the same period the form was sent from. Empty values are left out of the
  // address, and pnl_page then uses its defaults.
  Map back;
  if (!form.value("period").empty()) back.set("period", Value(form.value("period")));
  if (!form.value("of").empty()) back.set("of", Value(form.value("of")));
  return Response::redirect(req.app().url_for("pnl_page", std::move(back)));
}

Response inventory_on_csv(Request& req) {
  db::Connection& c = req.conn();
  std::string day = req.args.value("day");
  if (day.empty()) day = clock::today();
  // Strictly YYYY-MM-DD: read as a day and written back it is the same text.
  const auto parsed = clock::parse_day(day);
  // The day goes on into the heading, the stock query and the file name in the header, so a text
  // that would be written differently, such as a day with spaces around it, stops here with a 404.
  if (!parsed || clock::iso(*parsed) != day) throw web::HttpError(404);
  const calc::Stock stock = calc::inventory_at(c, day);
  std::ostringstream out;
  sheet::CsvWriter writer(out);
  sheet::SafeCsv csv(writer);
  using S = std::string;
  csv.writerow({S("Inventory at the end of " + day + ", at cost")});
  csv.writerow({S("lot_id"), S("sku"), S("product"), S("vials"), S("cost_per_vial"), S("value")});
  // Vials keep 3 decimals, unit cost 4 and value 2. Each figure is rounded on its own, so the
  // printed lines needn't add up to the total: three lots worth 0.334 are written as 0.33 each,
  // while a total of 1.002 rounds to 1.
  for (const auto& lot : stock.lots)
    csv.writerow({lot.lot_id, sheet::cell_of(lot.sku), sheet::cell_of(lot.product), plain(lot.vials, 3),
                  plain(lot.unit_cost, 4), plain(lot.value, 2)});
  // The empty cells keep the vials in the fourth column and the value in the sixth, under their
  // headings. The unit cost stays blank, as a total has none.
  csv.writerow({S("Total"), S(), S(), plain(stock.vials, 3), S(), plain(stock.total, 2)});
  for (const auto& w : stock.warnings) csv.writerow({S("Note: " + w)});
  Response r = Response::text(out.str(), 200, "text/csv");
  r.set_header("Content-Disposition",
               "attachment; filename=\"" + exporter::file_prefix(c) + "_inventory_" + day + ".csv\"");
  return r;
}

}  // namespace kr::pages::money
