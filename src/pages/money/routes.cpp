// The money pages' address table, the template global `closed_day` and the
// sales-tax filing period both sales-tax pages read.
#include "pages/money/routes.h"

#include "calc/reports/books.h"
#include "core/clock.h"
#include "pages/shared/placeholder.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// The addresses up to sales by state, then (after the global) the rest, in
// the order the money area lists them.
std::vector<Route> first_routes() {
  // Each entry holds the address, the name url_for knows it by, the methods and the handler. The
  // name is what the redirects use and may differ from the function's: expenses_page is registered
  // as "expenses", so renaming an entry breaks the links that ask for it.
  return {
      {"/payments", "payments_page", {"GET"}, payments_page},
      {"/pnl", "pnl_page", {"GET"}, pnl_page},
      {"/pnl/balance-sheet", "balance_sheet_page", {"GET"}, balance_sheet_page},
      {"/pnl/balance-sheet/entries", "balance_entry_add", {"POST"}, balance_entry_add},
      {"/pnl/balance-sheet/entries/<int:entry_id>/delete",
       "balance_entry_delete",
       {"POST"},
       with_int(balance_entry_delete, "entry_id")},
      {"/pnl/year-end", "pnl_year_end", {"GET"}, pnl_year_end},
      {"/pnl/close-books", "pnl_close_books", {"POST"}, pnl_close_books},
      {"/pnl/inventory.csv", "inventory_on_csv", {"GET"}, inventory_on_csv},
      {"/pnl/states", "sales_by_state", {"GET"}, sales_by_state},
  };
}

// Adapts a handler that takes two ids. The names must match the placeholders in the address, and
// they are passed in the handler's order, "pid" before "fid". Only the pointers are kept, so they
// have to be string literals or otherwise outlive the route.
web::Handler with_two(Response (*fn)(Request&, int64_t, int64_t), const char* a, const char* b) {
  return [fn, a, b](Request& req) { return fn(req, req.int_view_arg(a), req.int_view_arg(b)); };
}

// An id in the address is read through with_int or with_two; the state's `code` is text, so that
// entry has a small function of its own.
std::vector<Route> later_routes() {
  return {
      {"/pnl/sales-tax", "sales_tax_page", {"GET"}, sales_tax_page},
      {"/pnl/sales-tax.csv", "sales_tax_csv", {"GET"}, sales_tax_csv},
      {"/pnl/states/<code>/registered",
       "state_registered",
       {"POST"},
       [](Request& req) { return state_registered(req, req.view_arg("code")); }},
      {"/pnl/states/edit", "state_tax_edit", {"GET", "POST"}, state_tax_edit},
      {"/expenses", "expenses", {"GET", "POST"}, expenses_page},
      {"/expenses/<int:expense_id>/delete", "expense_delete", {"POST"}, with_int(expense_delete, "expense_id")},
      {"/receipts", "receipts", {"GET"}, receipts_page},
      {"/receipts/upload", "receipt_upload", {"POST"}, receipt_upload},
      {"/receipts/<int:rid>", "receipt_view", {"GET"}, with_int(receipt_view, "rid")},
      {"/receipts/<int:rid>/download", "receipt_download", {"GET"}, with_int(receipt_download, "rid")},
      {"/receipts/<int:rid>/edit", "receipt_edit", {"GET", "POST"}, with_int(receipt_edit, "rid")},
      {"/receipts/<int:rid>/verify", "receipt_verify", {"POST"}, with_int(receipt_verify, "rid")},
      {"/receipts/<int:rid>/delete", "receipt_delete", {"POST"}, with_int(receipt_delete, "rid")},
      {"/payments/<int:pid>/proofs", "payment_proof_add", {"POST"}, with_int(payment_proof_add, "pid")},
      {"/payments/<int:pid>/proofs/<int:fid>", "payment_proof", {"GET"}, with_two(payment_proof, "pid", "fid")},
      {"/payments/<int:pid>/proofs/<int:fid>/delete",
       "payment_proof_delete",
       {"POST"},
       with_two(payment_proof_delete, "pid", "fid")},
      {"/payments/<int:pid>/delete", "payment_delete", {"POST"}, with_int(payment_delete, "pid")},
      {"/reconciliation", "reconciliation", {"GET"}, reconciliation},
  };
}

}  // namespace

void register_routes(web::App& app) {
  add_routes(app, first_routes());
  // The global is a function and not a fixed value, because the closing day has to be looked up
  // for the request being drawn.
  app.templates().add_global("closed_day", Value(Function([](Args& a) { return _closed_day(web::request_of(a)); })));
  add_routes(app, later_routes());
}

Value _closed_day(Request* req) {
  if (!req) return Value();
  // Asks whether the key is there instead of looking at its value: with open books the kept value
  // is null, and testing that would query the database again on each call. A day kept here isn't
  // refreshed within the request; after closing the books, the redirect starts a new one.
  if (req->g.contains("closed_day")) return req->g.get("closed_day");
  const auto day = calc::books_closed(req->conn());
  Value v = day ? Value(*day) : Value();
  req->g.set("closed_day", v);
  return v;
}

// The first of each pair is the value that comes back in the query as `of`, the second the label
// shown for it.
Value _options_value(const calc::PeriodOptions& o) {
  auto list = [](const calc::PeriodChoices& l) {
    List out;
    for (const auto& [value, label] : l) out.push_back(Value::tuple({Value(value), Value(label)}));
    return Value(std::move(out));
  };
  return Value(Map{{"month", list(o.month)}, {"quarter", list(o.quarter)}, {"year", list(o.year)}});
}

// Fills in the period from the query and the orders' dates. Unlike the P&L page, which opens on
// the first choice even while it runs, this prefers a period that is over.
FilingPeriod _sales_tax_period(Request& req, db::Connection& conn) {
  FilingPeriod fp;
  fp.options = calc::period_options(conn);
  const std::string asked = req.args.value("period");
  fp.period = asked == "month" || asked == "year" ? asked : "quarter";
  fp.of = req.args.value("of");
  const calc::PeriodChoices& list = fp.period == "month"  ? fp.options.month
                                    : fp.period == "year" ? fp.options.year
                                                          : fp.options.quarter;
  const std::string today = clock::today();
  // Relies on the choices running from newest to oldest, so the first one found to have ended is
  // the latest. On 2025-05-10 the second quarter, ending 2025-06-30, is passed over and the first,
  // ended 2025-03-31, is chosen. If none has ended, the first choice stays.
  if (fp.of.empty() && !list.empty()) {
    fp.of = list.front().first;
    for (const auto& [value, label] : list) {
      const std::string last = calc::period_bounds(fp.period, value).window.end;
      // A period whose last day is today hasn't ended yet; the label below agrees, as it adds "
      // (so far)" for an end of today or later.
      if (!last.empty() && last < today) {
        fp.of = value;
        break;
      }
    }
  }
  const calc::Period p = calc::period_bounds(fp.period, fp.of);
  fp.label = p.label;
  // Empty bounds are left as missing values, so callers can test the optional instead of comparing
  // with an empty string.
  if (!p.window.start.empty()) fp.start = p.window.start;
  if (!p.window.end.empty()) fp.end = p.window.end;
  // With no choices and no `of` there may be no start day; that is tested first, so the label is
  // replaced and never gets " (so far)" added.
  if (!fp.start)
    fp.label = "No orders yet";
  else if (fp.end && *fp.end >= today)
    fp.label += " (so far)";
  return fp;
}

}  // namespace kr::pages::money
