// The inventory area: the Inventory list, the lot page and its waiting
// orders, the movement log, low stock and what-if.
#include "pages/inventory/routes.h"

#include "calc/stock/movements.h"
#include "calc/stock/reorder.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "helpers/toolkit.h"
#include "lots/changes.h"
#include "lots/entries.h"
#include "lots/errors.h"
#include "lots/facts.h"
#include "page_context/lists.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/internal/supplier.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::internal {

// This only builds the answer and doesn't throw, so a caller must return it at once or its
// remaining steps would still run.
web::Response refuse(web::Request& req, const std::string& message, const std::string& to) {
  req.refused = true;
  web::flash(req, message, "error");
  return web::Response::redirect(to);
}

Value inventory_tabs_value() {
  List out;
  // Each tab becomes a (key, label, endpoint) tuple. Templates get no field names with it, so the
  // order of the three is part of the contract.
  for (const auto& t : site::INVENTORY_TABS())
    out.push_back(Value::tuple({Value(t.key), Value(t.label), Value(t.endpoint)}));
  return Value(std::move(out));
}

}  // namespace kr::pages::internal

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

namespace {

using internal::refuse;

// The area's addresses, in the order they are registered.
std::vector<Route> ROUTES() {
  // The second column is the name url_for looks up ("lot_detail", "movements"), so renaming one
  // means changing its callers too. with_text and with_int hand the handler one part of the
  // address as an argument, and the name they are given must equal the one inside the angle
  // brackets. A lot id may contain "/", so the text "/lots/new" also fits the lot page's pattern;
  // bear that in mind before reordering.
  return {
      {"/inventory/columns", "inventory_columns", {"POST"}, inventory_columns},
      {"/inventory", "inventory", {"GET"}, inventory},
      {"/inventory/lot-costs", "lot_costs", {"GET", "POST"}, lot_costs},
      {"/inventory/opening-stock", "opening_stock", {"GET", "POST"}, opening_stock},
      {"/inventory/low-stock", "low_stock", {"GET"}, low_stock},
      {"/supplier-orders", "supplier_orders", {"GET"}, supplier_orders},
      {"/supplier-orders/new", "supplier_order_new", {"GET", "POST"}, supplier_order_new},
      {"/supplier-orders/<int:oid>", "supplier_order_detail", {"GET"}, supplier_order_detail},
      {"/supplier-orders/<int:oid>/save", "supplier_order_save", {"POST"}, supplier_order_save},
      {"/supplier-orders/<int:oid>/lines", "supplier_order_line_add", {"POST"}, supplier_order_line_add},
      {"/supplier-orders/lines/<int:line_id>", "supplier_order_line_save", {"POST"}, supplier_order_line_save},
      {"/supplier-orders/<int:oid>/place", "supplier_order_place", {"POST"}, supplier_order_place},
      {"/supplier-orders/<int:oid>/receive", "supplier_order_receive", {"POST"}, supplier_order_receive},
      {"/supplier-orders/claims/<int:cid>", "supplier_claim_save", {"POST"}, supplier_claim_save},
      {"/supplier-orders/<int:oid>/status", "supplier_order_status", {"POST"}, supplier_order_status},
      {"/lots/new/coa", "lot_new_coa", {"POST"}, lot_new_coa},
      {"/lots/new", "lot_new", {"GET", "POST"}, lot_new},
      {"/lots/<path:lot_id>", "lot_detail", {"GET"}, with_text(lot_detail, "lot_id")},
      {"/lots/<path:lot_id>/fill-waiting", "lot_fill_waiting", {"POST"}, with_text(lot_fill_waiting, "lot_id")},
      {"/lots/<path:lot_id>/edit", "lot_edit", {"GET", "POST"}, with_text(lot_edit, "lot_id")},
      {"/lots/<path:lot_id>/status", "lot_status", {"POST"}, with_text(lot_status, "lot_id")},
      {"/lots/<path:lot_id>/receive", "lot_receive", {"POST"}, with_text(lot_receive, "lot_id")},
      {"/receiving", "receiving", {"GET"}, receiving},
      {"/qc", "qc", {"GET", "POST"}, qc},
      {"/qc/<int:qc_id>/delete", "qc_delete", {"POST"}, with_int(qc_delete, "qc_id")},
      {"/movements", "movements", {"GET", "POST"}, movements},
      {"/movements/regenerate", "movements_regenerate", {"POST"}, movements_regenerate},
      {"/movements/<int:mv_id>/delete", "movement_delete", {"POST"}, with_int(movement_delete, "mv_id")},
      {"/vendors", "vendors", {"GET", "POST"}, vendors},
      {"/vendors/<vendor_id>", "vendor_detail", {"GET"}, vendor_detail},
      {"/vendors/<vendor_id>/save", "vendor_save", {"POST"}, vendor_save},
      {"/what-if", "what_if", {"GET"}, what_if},
      {"/lots/<path:lot_id>/recall", "lot_recall", {"GET"}, with_text(lot_recall, "lot_id")},
      {"/lots/<path:lot_id>/recall.xlsx", "lot_recall_xlsx", {"GET"}, with_text(lot_recall_xlsx, "lot_id")},
      {"/lots/<path:lot_id>/recall/email", "lot_recall_email", {"POST"}, with_text(lot_recall_email, "lot_id")},
  };
}

std::string lot_url(Request& req, const Value& lot_id, const std::string& anchor = {}) {
  Map values{{"lot_id", lot_id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("lot_detail", values);
}

Value tabs_value() { return internal::inventory_tabs_value(); }

bool real_date(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before the table is read, since days[m - 1] would otherwise reach outside
  // its twelve entries.
  if (m < 1 || m > 12 || d < 1 || y < 1) return false;
  // 2024 and 2000 are leap years, 1900 is not; in a leap year February's 28 becomes 29.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

// ---- filters ----

Value f_when(const Value& v) {
  // Decides what every early return below gives: empty text when this is true, the value itself
  // when not. A lone "Z" isn't empty, so it comes back as "Z".
  const bool empty = v.is_none() || (v.is_string() && v.str().empty()) || (v.is_number() && v.as_real() == 0);
  if (!v.is_string()) return empty ? Value("") : v;
  std::string s;
  for (char c : v.str())
    if (c != 'Z') s += c;
  // Cuts off fractions of a second and any offset: "2026-10-12T20:56:30.123Z" has lost its Z by
  // now and becomes "2026-10-12T20:56:30". An offset such as +02:00 is dropped without shifting
  // the time.
  s = s.substr(0, 19);
  // Built once, on the first call. The whole text has to match, so "2026-10-12T20" is refused: an
  // hour needs its minutes, while the seconds may be missing.
  static const re::Pattern moment("([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?");
  auto m = moment.fullmatch(s);
  if (!m) return empty ? Value("") : v;
  // A group that took no part in the match is empty and counts as 0, which turns "2026-10-12" into
  // midnight. The pattern allows at most four digits a group, so stoi can't overflow.
  auto part = [&](int i) { return m->group(i).empty() ? 0 : std::stoi(m->group(i)); };
  // The pattern checks only digits, so 2026-02-30 and 24:00 get this far; they are returned as
  // they came rather than rolled over to another day.
  if (!real_date(part(1), part(2), part(3)) || part(4) > 23 || part(5) > 59 || part(6) > 59)
    return empty ? Value("") : v;
  char buf[32];
  // Always 19 characters plus the terminator, given the ranges checked above, so it fits the
  // buffer. f_date therefore gets a full date and time even where the input had no seconds.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", part(1), part(2), part(3), part(4), part(5), part(6));
  return helpers::f_date(Value(std::string(buf)));
}

// The match is exact, letter case included. A category missing from the table, or a value that
// isn't text, passes through and is shown as it is.
Value qc_label(const Value& v) {
  if (v.is_string())
    for (const auto& [stored, label] : vocab::QC_LABELS)
      if (v.str() == stored) return Value(label);
  return v;
}

// "12.5" gives 12.5, "120" gives 100, "-5" gives 0, and "abc" or no value at all gives 50.
double what_if_discount(const std::optional<std::string>& typed) {
  double d = 50.0;
  if (typed) d = num::parse_float(*typed).value_or(50.0);
  // Capped at 100, then raised to 0, each by a comparison that keeps the
  // typed value only when it holds: a comparison with NaN is false, so NaN
  // gives 100.
  double capped = d < 100.0 ? d : 100.0;
  return capped > 0.0 ? capped : 0.0;
}

// A function-local static is created on the first call, and the language makes that creation
// happen once even when threads race for it.
std::mutex& _recall_lock() {
  static std::mutex m;
  return m;
}

// Nothing is locked here, so the caller must hold _recall_lock for as long as it uses the
// reference. The keys are lower-cased batch ids, put in and taken out by Sending in recall.cpp; a
// key added in another letter case would not block that batch's send.
std::set<std::string>& _recall_sending() {
  static std::set<std::string> s;
  return s;
}

// ---- routes ----

void register_routes(web::App& app) {
  app.templates().add_filter("when", [](Args& a) { return f_when(a.get(0, "value")); });
  app.templates().add_filter("qc_label", [](Args& a) { return qc_label(a.get(0, "value")); });
  // Templates unpack the result by position: label, pill, overdue. Anything that isn't a map is
  // treated as an order with no fields instead of failing the page.
  app.templates().add_global("supplier_state", Value(Function([](Args& a) {
                               const Value o = a.get(0, "o");
                               auto [label, pill, overdue] = internal::supplier_state(o.is_map() ? o.as_map() : Map{});
                               return Value::tuple({Value(label), Value(pill), Value(overdue)});
                             })));
  add_routes(app, ROUTES());
  // Both are created here, before any recall is sent, the mutex first. Statics are destroyed in
  // reverse order, so at exit the set goes before the lock that guards it.
  _recall_lock();
  _recall_sending();
}

// The "inventory" key is the one the list page passes to _list_layout, so the two have to change
// together.
Response inventory_columns(Request& req) {
  return page_context::_save_columns(req, "inventory", "Inventory", req.app().url_for("inventory"));
}

Response inventory(Request& req) {
  db::Connection& c = req.conn();
  // Only the search text is stripped; status, sort and direction are handed on exactly as they
  // stand in the address.
  const lots::InventoryFilters filters{req.args.value("status"), text::strip(req.args.value("q")),
                                       req.args.value("sort"), req.args.value("dir")};
  Map ctx = lots::inventory_facts(c, filters, site::viewer_of(req));
  for (auto& [k, v] : page_context::_list_layout(req, c, "inventory")) ctx.set(k, std::move(v));
  return req.app().render(req, "inventory.html", std::move(ctx));
}

Response lot_detail(Request& req, const std::string& lot_id) {
  auto facts = lots::lot_page_facts(req.conn(), lot_id, site::viewer_of(req));
  if (!facts) throw web::HttpError(404);
  return req.app().render(req, "lot_detail.html", std::move(*facts));
}

// There are three ways out: no such lot is a 404, a refusal goes back to the lot page with its
// reason, and otherwise one or two messages tell what was filled and what still waits.
Response lot_fill_waiting(Request& req, const std::string& lot_id) {
  const auto fill = lots::fill_waiting(req.conn(), lot_id);
  if (!fill) throw web::HttpError(404);
  // From here on the stored id is used, for the link as well as the message, not the one typed in
  // the address.
  const std::string& id = fill->lot_id;
  const std::string page = lot_url(req, Value(id));
  if (fill->refused) return refuse(req, *fill->refused, page);

  if (!fill->orders.empty()) {
    const size_t n = fill->orders.size();
    const double vials = fill->vials;
    // Noun and verb take their "s" in opposite cases: "1 order now takes 1 vial", but "2 orders
    // now take 5 vials". The order numbers follow, joined with commas.
    web::flash(req,
               text::fill(wording::say("{} order{} now take{} {} vial{} from lot {}: {}."),
                          {std::to_string(n), n == 1 ? "" : "s", n == 1 ? "s" : "", helpers::calc_qty(Value(vials)),
                           vials == 1 ? "" : "s", id, text::join(fill->orders, ", ")}),
               "ok");
  }
  // Separate from the message above, so a partly filled run shows both: what was given out and how
  // many lines were left.
  const int64_t skipped = fill->skipped;
  if (skipped > 0)
    web::flash(req,
               text::fill(wording::say("{} line{} still waiting: not enough vials left in this lot. "
                                       "They'll be offered the next lot."),
                          {std::to_string(skipped), skipped == 1 ? "" : "s"}),
               "warn");
  // Said only when nothing was filled and nothing was skipped, so it never contradicts the other
  // two messages.
  if (fill->orders.empty() && skipped == 0) web::flash(req, "No orders are waiting for " + fill->sku + ".", "ok");
  return Response::redirect(page);
}

Response low_stock(Request& req) {
  db::Connection& c = req.conn();
  return req.app().render(req, "low_stock.html",
                          Map{{"rows", Value(lots::low_stock_rows(c))},
                              {"inventory_tabs", tabs_value()},
                              {"configured", Value(calc::reorder_points_configured(c))}});
}

Response what_if(Request& req) {
  // The valuation gets a discount already held within 0 to 100 and never not-a-number, so an odd
  // address can't upset the sums.
  const calc::WhatIf w = calc::what_if(req.conn(), what_if_discount(req.args.get("discount")));
  List valued, excluded;
  for (const auto& r : w.rows)
    valued.push_back(Value(Map{{"lot_id", r.lot_id},
                               {"sku", r.sku},
                               {"product_name", r.product_name},
                               {"vials", Value(r.vials)},
                               {"retail_price", Value(r.retail_price)},
                               {"unit_at_discount", Value(r.unit_at_discount)},
                               {"gross", Value(r.gross)},
                               {"cost", Value(r.cost)},
                               {"profit", Value(r.profit)}}));
  // Excluded lots carry only vials and cost, with no price, gross or profit, and their totals are
  // passed apart from the main ones.
  for (const auto& r : w.excluded)
    excluded.push_back(Value(Map{{"lot_id", r.lot_id},
                                 {"sku", r.sku},
                                 {"product_name", r.product_name},
                                 {"vials", Value(r.vials)},
                                 {"cost", Value(r.cost)}}));
  Map shown{{"discount_pct", Value(w.discount_pct)},     {"rows", Value(std::move(valued))},
            {"excluded", Value(std::move(excluded))},    {"total_vials", Value(w.total_vials)},
            {"total_gross", Value(w.total_gross)},       {"total_cost", Value(w.total_cost)},
            {"total_profit", Value(w.total_profit)},     {"total_margin", Value(w.total_margin)},
            {"excluded_vials", Value(w.excluded_vials)}, {"excluded_cost", Value(w.excluded_cost)}};
  // The whole result sits under the single name "w", so the template reads w.rows or
  // w.total_profit; a new figure has to be added to the map above to reach the page.
  return req.app().render(req, "what_if.html", Map{{"w", Value(std::move(shown))}});
}

Response movements(Request& req) {
  const std::string list = req.app().url_for("movements");
  // Any method but POST shows the list, filtered by the source in the address; that source goes
  // back to the page along with the rows.
  if (req.method != "POST") {
    const std::string source = req.args.value("source");
    Map facts = lots::movement_facts(req.conn(), source);
    return req.app().render(req, "movements.html",
                            Map{{"rows", facts.get("rows")}, {"source", Value(source)}, {"lots", facts.get("lots")}});
  }
  Map entry;
  // The form is checked before once_claim, so a refused entry goes back with its message without
  // having claimed anything.
  try {
    entry = lots::manual_movement(req.form().to_map());
  } catch (const lots::LotError& e) {
    return refuse(req, e.what(), list);
  }
  // A response from once_claim ends the request before anything is written, so this must stay
  // ahead of add_movement. once_done comes after the write and supplies the address to go to.
  if (auto again = site::once_claim(req)) return *again;
  lots::add_movement(req.conn(), entry);
  web::flash(req, "Manual movement recorded.", "ok");
  return Response::redirect(site::once_done(req, list));
}

Response movements_regenerate(Request& req) {
  calc::regenerate_movements(req.conn());
  web::flash(req, "Movement log rebuilt from receipts, order lines and QC entries.", "ok");
  // Answering with a redirect means that reloading the page afterwards repeats the list, not the
  // rebuild.
  return Response::redirect(req.app().url_for("movements"));
}

Response movement_delete(Request& req, int64_t mv_id) {
  const std::string list = req.app().url_for("movements");
  // Only a LotError becomes a message on the list; any other exception leaves the handler, and
  // "Movement removed." is then never shown.
  try {
    lots::delete_movement(req.conn(), mv_id);
  } catch (const lots::LotError& e) {
    return refuse(req, e.what(), list);
  }
  web::flash(req, "Movement removed.", "ok");
  return Response::redirect(list);
}

}  // namespace kr::pages::routes_inventory
