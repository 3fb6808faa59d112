// One supplier order: its page, and the header, line and placing actions
// that come back to it.
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "lots/errors.h"
#include "lots/lots.h"
#include "lots/supplier.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/internal/supplier.h"
#include "pages/inventory/routes.h"
#include "site/effects.h"
#include "site/tables.h"
#include "wording/wording.h"

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

namespace {

// Only drafts and placed orders take line changes.
bool takes_lines(const Map& order) {
  // Exact, case-sensitive match: an order with no status, or one that is received or cancelled,
  // takes no line changes.
  const std::string status = order.get("status").text_or_empty();
  return status == "Draft" || status == "Placed";
}

std::string po_of(const Map& order) { return order.get("po_number").text_or_empty(); }

}  // namespace

// Loads the order or answers 404, then lets lots::supplier_order_facts start the template context.
// The steps below replace or add keys in that context, so it has to come first.
Response supplier_order_detail(Request& req) {
  db::Connection& c = req.conn();
  const int64_t oid = req.int_view_arg("oid");
  Map o = internal::_supplier_order_or_404(c, oid);
  Map ctx = lots::supplier_order_facts(c, o, clock::today());
  List shown;
  // The stored lines count in kits. _shown_line adds figures in the unit each line was ordered in,
  // and the list of copies then replaces "lines" in the context.
  for (const auto& ln : ctx.get("lines").as_list()) shown.push_back(Value(internal::_shown_line(ln.as_map())));
  ctx.set("lines", Value(std::move(shown)));
  // A refused delivery's reason is shown once, and only on its own order's
  // page: another order's stays in the session for that page.
  Value why;
  Value kept = req.session.get("receive_error");
  // The type tests come before as_int, so a session with nothing kept, or with something of
  // another shape, just shows no reason.
  if (kept.is_map() && kept.get("oid").is_number() && kept.get("oid").as_int() == oid) {
    why = kept.get("why");
    // Erased only when the order ids match and after `why` is copied. A reload of this page then
    // shows no reason, while one kept for order 12 survives a visit to order 7.
    req.session.erase("receive_error");
  }
  ctx.set("receive_error", why);
  List statuses;
  for (const auto& s : site::SUPPLIER_CLAIM_STATUSES()) statuses.push_back(Value(s));
  ctx.set("claim_statuses", Value(std::move(statuses)));
  ctx.set("inventory_tabs", internal::inventory_tabs_value());
  // supplier_order_new redirects here with ?sku= when it started the order without its first
  // product, so that SKU reaches the page's template.
  ctx.set("sku", Value(req.args.value("sku")));
  // Reads "vendors" and "products" from the context, so it must run after the facts have been put
  // there.
  internal::_choice_options(ctx);
  // The order is moved, not copied, so nothing below this line may read `o`.
  ctx.set("o", Value(std::move(o)));
  return req.app().render(req, "supplier_order.html", std::move(ctx));
}

// Serves both the header form and the shipping form. A box that was not sent adds nothing to
// `changes`, so one form does not overwrite the other's columns. A cancelled order is answered
// with 400.
Response supplier_order_save(Request& req) {
  db::Connection& c = req.conn();
  const int64_t oid = req.int_view_arg("oid");
  const Map o = internal::_supplier_order_or_404(c, oid);
  if (o.get("status").text_or_empty() == "Cancelled") throw web::HttpError(400);
  const auto& form = req.form();
  Map changes;
  // A date or notes box present, even blank, means the header form was sent.
  if (form.contains("order_date") || form.contains("notes")) {
    const std::string date = text::strip(form.value("order_date"));
    // A blank date clears the stored one only on a draft. In any other status it stays out of
    // `changes`, so the date already on the order is kept.
    if (!date.empty())
      changes.set("order_date", Value(date));
    else if (o.get("status").text_or_empty() == "Draft")
      changes.set("order_date", Value());
  }
  if (form.contains("notes")) {
    const std::string notes = text::strip(form.value("notes"));
    // Blank notes, including ones of spaces only, are saved as no value and not as empty text.
    changes.set("notes", notes.empty() ? Value() : Value(notes));
  }
  if (form.contains("shipping_and_fees")) {
    const std::string typed = text::strip(form.value("shipping_and_fees"));
    // A blank box means 0 and is saved as such. Text that doesn't read as a number gives no value
    // and is refused below, as is a negative amount.
    std::optional<double> n = typed.empty() ? std::optional<double>(0.0) : helpers::num_or_none(Value(typed));
    if (!n || *n < 0)
      return internal::refuse(req, "Enter shipping & fees as an amount, e.g. 45.00.",
                              internal::_order_page(req, oid, "lines"));
    // Kept to cents: 45.678 is saved as 45.68.
    changes.set("shipping_and_fees", Value(num::round(*n, 2)));
  }
  // A name find_vendor doesn't find leaves the order's vendor as it is, with no message. When it
  // is found, the name saved is the one find_vendor returns.
  if (auto vendor = lots::find_vendor(c, form.value("vendor"))) changes.set("vendor", Value(*vendor));
  lots::save_supplier_order(c, oid, changes);
  // Shipping as the single change means the shipping form was sent, so the message names the
  // amount and the page opens at its lines. Any other set of changes gets the general message.
  if (changes.size() == 1 && changes.contains("shipping_and_fees")) {
    web::flash(
        req,
        text::fill("Shipping & fees for {} set to {}.", {po_of(o), helpers::_money(changes.get("shipping_and_fees"))}),
        "ok");
    return Response::redirect(internal::_order_page(req, oid, "lines"));
  }
  web::flash(req, text::fill("{} saved.", {po_of(o)}), "ok");
  return Response::redirect(internal::_order_page(req, oid));
}

// Checks run in the order status, product, quantity, cost. The one-time code is claimed only after
// the last of them, and the line is written after that.
Response supplier_order_line_add(Request& req) {
  db::Connection& c = req.conn();
  const int64_t oid = req.int_view_arg("oid");
  const Map o = internal::_supplier_order_or_404(c, oid);
  // A closed order gets a message here, where supplier_order_line_save answers 400.
  if (!takes_lines(o)) {
    web::flash(
        req,
        text::fill("{} is {}; it can't take more products.", {po_of(o), text::lower(o.get("status").text_or_empty())}),
        "error");
    return Response::redirect(internal::_order_page(req, oid));
  }
  const auto& form = req.form();
  const std::string sku = form.value("sku");
  const auto qty = helpers::num_or_none(Value(form.value("kits")));
  const std::string unit = internal::_line_unit(form);
  // What was typed is kept under the page's address without its anchor, while the browser is sent
  // to the lines section of that same page.
  auto back = [&](const std::string& message) {
    site::keep_typed(req, internal::_order_page(req, oid));
    return internal::refuse(req, message, internal::_order_page(req, oid, "lines"));
  };
  if (sku.empty() || !lots::is_product(c, sku)) return back("Pick the product.");
  // An unreadable or blank quantity has no value and is refused together with 0 and negatives. The
  // question asked matches the unit that was picked.
  if (!qty || *qty <= 0)
    return back(unit == "unit" ? wording::say("How many vials?")
                               : text::fill(wording::say("How many kits? (a kit is {} vials)"),
                                            {std::to_string(lots::VIALS_PER_KIT)}));
  std::optional<double> cost;
  try {
    // typed_cost throws for a cost it won't take, and its own wording becomes the message. A
    // result without a value passes through _per_kit unchanged, so the line is added with no cost.
    cost = lots::typed_cost(form.value("kit_cost"));
  } catch (const lots::LotError& e) {
    return back(e.what());
  }
  // Claiming any earlier would use up the code on a form that is then refused. A value here is the
  // ready answer to a repeated form, and the line is not added twice.
  if (auto again = site::once_claim(req)) return *again;
  // Quantity and cost are both turned into kits here. The unit goes along with them so that
  // _shown_line can later turn the figures back into what was typed.
  lots::add_supplier_line(c, oid, sku, internal::_in_kits(*qty, unit), unit, internal::_per_kit(cost, unit));
  const std::string to = site::once_done(req, internal::_order_page(req, oid, "lines"));
  // Uses the typed quantity and unit, not the kits that were stored.
  web::flash(req,
             text::fill("Added {} {} of {}.", {helpers::calc_qty(Value(*qty)), internal::_unit_word(unit, *qty), sku}),
             "ok");
  return Response::redirect(to);
}

// Changes or removes one line. The order comes from the line's own order_id, so the status tested
// is that of the order that really holds the line.
Response supplier_order_line_save(Request& req) {
  db::Connection& c = req.conn();
  const auto line = lots::supplier_order_line(c, req.int_view_arg("line_id"));
  if (!line) throw web::HttpError(404);
  const int64_t oid = line->get("order_id").as_int();
  const Map o = internal::_supplier_order_or_404(c, oid);
  if (!takes_lines(o)) throw web::HttpError(400);
  const auto& form = req.form();
  const std::string sku = line->get("sku").text_or_empty();
  const int64_t line_id = line->get("id").as_int();
  const std::string lines = internal::_order_page(req, oid, "lines");
  // Handled before quantity and cost are read, so a line can be removed whatever those boxes hold.
  if (form.value("action") == "remove") {
    // A line with lots behind it has to stay, since those lots came in against it.
    if (lots::figure(line->get("lot_count")) != 0)
      return internal::refuse(req, "Part of this line has been received, so it stays. Mark the order complete instead.",
                              lines);
    lots::remove_supplier_line(c, line_id);
    web::flash(req, text::fill("Removed {} from {}.", {sku, po_of(o)}), "ok");
    return Response::redirect(lines);
  }
  const auto qty = helpers::num_or_none(Value(form.value("kits")));
  const std::string unit = internal::_line_unit(form);
  if (!qty || *qty <= 0) return internal::refuse(req, "The quantity must be more than 0.", lines);
  std::optional<double> cost;
  try {
    cost = lots::typed_cost(form.value("kit_cost"));
  } catch (const lots::LotError&) {
    // A fixed sentence stands in for the exception's own text, which supplier_order_line_add does
    // show.
    return internal::refuse(req, "Not saved: enter the cost as a number, e.g. 120 or 85.50.", lines);
  }
  // Quantity, unit and cost are passed together, so a switch from kits to single vials changes all
  // three in one step.
  lots::change_supplier_line(c, line_id, internal::_in_kits(*qty, unit), unit, internal::_per_kit(cost, unit));
  // Quantity and cost are shown as typed, so "each" means per kit or per vial according to the
  // unit. Without a cost the " at ..." part is left out.
  web::flash(req,
             text::fill("Saved the {} line: {} {}{}.",
                        {sku, helpers::calc_qty(Value(*qty)), internal::_unit_word(unit, *qty),
                         cost ? " at " + helpers::_money(Value(*cost)) + " each" : std::string()}),
             "ok");
  return Response::redirect(lines);
}

// Only a draft can be placed; any other status is answered with 400, so sending the form twice
// doesn't place the order again.
Response supplier_order_place(Request& req) {
  db::Connection& c = req.conn();
  const int64_t oid = req.int_view_arg("oid");
  const Map o = internal::_supplier_order_or_404(c, oid);
  if (o.get("status").text_or_empty() != "Draft") throw web::HttpError(400);
  // An empty draft gets a message and stays a draft.
  if (lots::figure(o.get("line_count")) == 0)
    return internal::refuse(req, "Add at least one product before placing the order.", internal::_order_page(req, oid));
  const auto& form = req.form();
  const std::string date = text::strip(form.value("order_date"));
  const std::string expected = text::strip(form.value("expected_date"));
  // A blank order date becomes today. A blank expected date is passed as no value, so nothing is
  // made up for it.
  lots::place_supplier_order(c, oid, date.empty() ? clock::today() : date,
                             expected.empty() ? std::nullopt : std::optional<std::string>(expected));
  web::flash(req,
             text::fill("{} marked as placed with {}. It now counts as on order. This doesn't contact them: send them "
                        "your order as usual.",
                        {po_of(o), o.get("vendor").text_or_empty()}),
             "ok");
  return Response::redirect(internal::_order_page(req, oid));
}

}  // namespace kr::pages::routes_inventory
