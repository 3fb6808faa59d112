// Sales by state against each state's sales-tax threshold, the one-click
// registration switch and the form that edits every state's record.
#include <algorithm>
#include <cmath>

#include "calc/money/tax.h"
#include "calc/reports/salestax.h"
#include "core/clock.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "pages/money/routes.h"
#include "vocab/vocab.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// Past these a typed threshold is a slip of the keyboard, not a rule.
constexpr double MAX_DOLLARS = 1e12;
// This also keeps the later cast of the order count to int64_t well within range.
constexpr double MAX_ORDERS = 1e9;

// Keeps "no figure" apart from 0: an unset starting threshold becomes none in the record.
Value start_figure(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); }

// A typed threshold: none when blank; false in `ok` when it is not a
// number of 0 up to `most`.
std::optional<double> threshold(const std::string& typed, double most, bool& ok) {
  // Blank is a valid answer, so `ok` is left as it was. It is only ever set to false here, which
  // lets one flag cover several calls in a row.
  if (typed.empty()) return std::nullopt;
  auto x = helpers::num_or_none(Value(typed));
  // Both ends are allowed: 0 and `most` itself pass. The caller must look at `ok` before using the
  // result, since an out-of-range number is still returned.
  if (!x || *x < 0 || *x > most) ok = false;
  return x;
}

}  // namespace

// Lists the states with sales or a registration, or every state with show=all. The three counts
// are taken over all states either way, so they don't change with the filter.
Response sales_by_state(Request& req) {
  db::Connection& c = req.conn();
  const bool show_all = req.args.value("show") == "all";
  const calc::SalesByState result = calc::sales_by_state(c);
  Value d = result.to_value();
  const List& all = d.get("rows").as_list();
  List rows;
  int64_t reached = 0, close = 0, registered = 0;
  for (size_t i = 0; i < result.rows.size(); ++i) {
    const calc::StateSales& r = result.rows[i];
    // The test reads the typed row and the page gets its converted twin, paired by index. This
    // relies on to_value() keeping the rows in the order of result.rows.
    if (show_all || r.has_sales || r.rec.registered) rows.push_back(all.at(i));
    reached += r.status == "reached";
    close += r.status == "close";
    registered += r.status == "registered";
  }
  Map ctx{
      {"d", d},
      {"rows", Value(std::move(rows))},
      {"show_all", Value(show_all)},
      {"counts", Value(Map{{"reached", Value(reached)}, {"close", Value(close)}, {"registered", Value(registered)}})},
      {"close", Value(calc::STATE_CLOSE)}};
  return req.app().render(req, "sales_by_state.html", std::move(ctx));
}

Response state_registered(Request& req, const std::string& code) {
  db::Connection& c = req.conn();
  // The records are matched on upper-case codes, so "ca" in the address finds "CA".
  const std::string want = text::ascii_upper(code);
  std::vector<calc::StateRecord> rules = calc::state_rules(c);
  auto it = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.code == want; });
  if (it == rules.end()) throw web::HttpError(404);
  const web::MultiDict& form = req.form();
  it->registered = form.value("registered") == "1";
  // Switching on stamps today over whatever date was there, and switching off clears it. Another
  // date is typed on the edit form.
  it->registered_date = it->registered ? Value(clock::today()) : Value();
  calc::_save_state(c, *it);
  c.commit();
  web::flash(
      req, it->registered ? "Marked as registered in " + it->name + "." : it->name + " is no longer marked registered.",
      "ok");
  Map back;
  // Carries the filter through the redirect, so someone looking at all states comes back to all
  // states.
  if (!form.value("show").empty()) back.set("show", Value(form.value("show")));
  return Response::redirect(req.app().url_for("sales_by_state", std::move(back)));
}

Response state_tax_edit(Request& req) {
  db::Connection& c = req.conn();
  std::vector<calc::StateRecord> rules = calc::state_rules(c);
  if (req.method != "POST") {
    // Sorted for reading only. A POST finds its fields by state code, so the order on the page
    // doesn't matter to it.
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    List out;
    for (const auto& r : rules) out.push_back(Value(r.to_map()));
    return req.app().render(req, "state_tax_edit.html", Map{{"rules", Value(std::move(out))}});
  }
  const web::MultiDict& form = req.form();
  const bool reset = form.value("reset") == "1";
  std::vector<std::string> refused;
  // Each state stands alone: one that fails a check is named in `refused` and skipped before its
  // save, and the loop goes on to the next.
  for (calc::StateRecord& rec : rules) {
    const vocab::StateTax* start = vocab::state_tax(rec.code);
    // Field names are the key and the state's code, so CA's sales threshold is read from
    // "dollars_CA".
    auto field = [&](const char* key) { return text::strip(form.value(std::string(key) + "_" + rec.code)); };
    // A reset replaces only the threshold figures, the rule and the no-tax mark. Registration,
    // date and notes are still taken from the form below.
    if (reset) {
      rec.no_tax = !start->sales_threshold;
      rec.dollars = start_figure(start->sales_threshold);
      rec.orders = start_figure(start->order_threshold);
      rec.rule = start->rule;
    } else {
      // Both figures are read before either is stored, so one bad figure keeps the state's whole
      // record as it was in the database.
      bool ok = true;
      const auto dollars = threshold(field("dollars"), MAX_DOLLARS, ok);
      const auto orders = threshold(field("orders"), MAX_ORDERS, ok);
      if (!ok) {
        refused.push_back(rec.name);
        continue;
      }
      rec.no_tax = field("none") == "1";
      rec.dollars = dollars ? Value(*dollars) : Value();
      // Cut to a whole number only now that it is known to be in range.
      rec.orders = orders ? Value(static_cast<int64_t>(std::trunc(*orders))) : Value();
      const std::string rule = field("rule");
      // Anything other than "and", a missing field included, is stored as "or".
      rec.rule = rule == "and" ? "and" : "or";
    }
    rec.registered = field("registered") == "1";
    const std::string since = field("since");
    // The date matters only for a registered state. The record may already be changed in memory at
    // this point, but `continue` skips the save, so none of it is kept.
    if (rec.registered && !since.empty() && !helpers::_is_date(Value(since))) {
      refused.push_back(rec.name);
      continue;
    }
    // In order: unregistered clears the date, a typed date wins, a blank field keeps the date
    // already on record, and today is used only when there was none.
    if (!rec.registered)
      rec.registered_date = Value();
    else if (!since.empty())
      rec.registered_date = Value(since);
    else if (rec.registered_date.text_or_empty().empty())
      rec.registered_date = Value(clock::today());
    const std::string notes = field("notes");
    rec.notes = notes.empty() ? Value() : Value(notes);
    calc::_save_state(c, rec);
  }
  // States that passed are kept even when others were refused; the message then names only the
  // refused ones.
  c.commit();
  if (!refused.empty()) {
    web::flash(req,
               "Not saved for " + text::join(refused, ", ") +
                   ": a threshold must be a number of 0 or more, and a registered-since date a date like 2026-09-24.",
               "error");
    return Response::redirect(req.app().url_for("state_tax_edit"));
  }
  web::flash(req, reset ? "Thresholds reset to the starting values." : "Saved.", "ok");
  return Response::redirect(req.app().url_for("sales_by_state"));
}

}  // namespace kr::pages::money
