// After the sale: the order's printable document, repeating an order and
// sending a replacement (a reship).
#include "orders/after.h"

#include <algorithm>
#include <map>

#include "calc/customers/customers.h"
#include "calc/money/invoice.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "calc/money/tax.h"
#include "calc/stock/pick.h"
#include "calc/stock/store.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "page_context/doc_logo.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/routes.h"
#include "pages/shared/change.h"
#include "shipping/shipping.h"
#include "stores/brand.h"
#include "stores/stores.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using internal::order_page;
using orders::order_exists;
using web::Request;
using web::Response;

// ---- the printable document ----

Response order_invoice(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!order_exists(c, order_id)) throw web::HttpError(404);
  // The order is known to exist by now, but this can still come back empty, which is answered as
  // not found too.
  const auto found = _issued_or_shown(req, order_id);
  if (!found) throw web::HttpError(404);
  const Value& order = *found;
  // From here on the id is the one on the record, not the text from the address.
  const Value oid = order.get("order_id");
  Map ctx;
  ctx.set("order", order);
  ctx.set("lines", Value(orders::order_lines_full(c, oid)));
  // Stays none when the order has no customer or the customer's row can't be found; the document
  // is rendered all the same.
  Value customer;
  if (order.get("customer_id").truthy())
    if (auto row = orders::customer_view(c, order.get("customer_id"))) customer = *row;
  ctx.set("customer", customer);
  // brand_for comes before brand_meta and both are handed the same req.g. The tracking and COA
  // emails keep this order too.
  stores::brand_for(c, {oid}, &req.g);
  ctx.set("meta", Value(stores::brand_meta(c, orders::settings_now(c), &req.g)));
  ctx.set("payments", Value(orders::document_payments(c, oid)));
  List refunds;
  for (auto& r : calc::refunds_for(c, oid)) refunds.push_back(Value(std::move(r)));
  ctx.set("refunds", Value(std::move(refunds)));
  ctx.set("terms", Value(calc::invoice_terms_label(c, order)));
  ctx.set("doc_kind", Value(calc::doc_kind(order)));
  return req.app().render(req, "invoice.html", std::move(ctx));
}

// ---- telling the customer ----

Response order_tracking_emailed(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  // No lookup first: an unknown id changes nothing and is answered alike.
  shipping::mark_tracking_emailed(c, order_id);
  c.commit();
  // A script's fetch gets a small JSON answer; a plain form post is redirected instead.
  if (req.header("X-Requested-With") == "fetch") return Response::json(Value(Map{{"ok", Value(true)}}));
  // `next` comes from the form, so it goes through web::local first. When that gives nothing or an
  // empty text, the order's own page is used.
  const auto next = web::local(req, req.form().value("next"));
  return Response::redirect(next && !next->empty() ? *next : order_page(req, Value(order_id)));
}

Response order_coa_link_reset(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  // Unlike order_tracking_emailed, this checks the id first, because the message below tells the
  // user that this order's link has stopped working.
  if (!order_exists(c, order_id)) throw web::HttpError(404);
  orders::reset_coa_link(c, order_id);
  c.commit();
  web::flash(
      req,
      "The lab-results link for " + order_id + " no longer works. A new one is made the next time you email its COAs.",
      "ok");
  return Response::redirect(order_page(req, Value(order_id)));
}

// ---- repeat ----

Response order_repeat(Request& req, const std::string& order_id) {
  pages::Change ch(req);
  db::Connection& c = ch.conn();
  // When the claim hands back a response, that is the answer, and nothing below is read or
  // written.
  if (auto again = ch.claim()) return *again;
  const auto found = orders::order_record(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value source = *found;
  const Value source_id = source.get("order_id");
  const std::string back = order_page(req, source_id);

  // The price list is taken from the customer as they are now. It stays none when the order has no
  // customer or their row is gone, and the repeat is still made.
  Value customer_id = source.get("customer_id"), price_list;
  if (customer_id.truthy()) {
    if (auto cust = orders::customer_basics(c, customer_id)) {
      price_list = cust->get("price_list_id");
      if (cust->get("status").text_or_empty() == "Blocked")
        return ch.refuse(cust->get("name").text_or_empty() + " is blocked, so no new orders can be made for them.",
                         back);
    }
  }
  const List lines = orders::line_records(c, source_id);
  const auto store = stores::order_store(c, source_id.str());
  // No sales person on the order means no holder, and the stock check below is then skipped.
  const Value holder_v = source.get("sales_person_id");
  const std::optional<int64_t> holder = holder_v.is_none() ? std::nullopt : std::optional<int64_t>(holder_v.as_int());

  // Taken before the holder's stock is checked and kept through the write, so that the check and
  // the new order belong to one change.
  ch.lock();
  if (holder) {
    // Gathers SKU and quantity from every line, so that the holder's stock is judged for the order
    // as a whole before anything is written.
    std::vector<std::pair<Value, Value>> items;
    for (const auto& l : lines) items.emplace_back(l.get("sku"), l.get("quantity"));
    if (auto why = orders::_holder_short(c, *holder, items, store)) return ch.refuse("Not repeated: " + *why, back);
  }

  const orders::Repeated made = orders::write_repeat(c, source, price_list, lines, store, holder);
  const std::string& new_id = made.order_id;
  const std::vector<std::string>& split = made.split;

  const std::string target = order_page(req, Value(new_id));
  // The commit comes before the message, so the user is told of the repeat only once it is stored.
  ch.commit(target, {new_id});
  // With split holding A and B the text reads "today's prices and stock (A, B split across lots)";
  // with nothing split the brackets are left out.
  ch.say(
      text::fill("{} is a repeat of {}: the same products and quantities at today's prices and stock{}. Payments, "
                 "shipping, discounts and notes weren't copied.",
                 {new_id, order_id, split.empty() ? "" : " (" + text::join(split, ", ") + " split across lots)"}));
  return ch.go(target);
}

// ---- reship ----

namespace {

// The sentence of the first reason an order can't be reshipped at all.
std::optional<std::string> cant_reship(const Value& order, const std::optional<Value>& customer) {
  // The checks run in a fixed order and the first that applies gives the sentence, so a cancelled
  // order is reported as cancelled even if its customer is blocked too. No customer at all is no
  // obstacle.
  const std::string id = order.get("order_id").text_or_empty();
  if (order.get("status").text_or_empty() == "Cancelled")
    return id + " is cancelled, so there's nothing to send again.";
  // A ship date or the status Delivered is enough to count as sent, so an order marked Delivered
  // without a date can be reshipped.
  if (!order.get("ship_date").truthy() && order.get("status").text_or_empty() != "Delivered")
    return id + " hasn't been sent yet, so there's nothing to replace. Send it first.";
  if (customer && customer->get("status").text_or_empty() == "Blocked")
    return customer->get("name").text_or_empty() + " is blocked, so nothing new can be sent to them.";
  return std::nullopt;
}

// Only exactly 1 is singular: 0, 0.5 and 2 all take the "s".
std::string plural_s(double n) { return n == 1 ? "" : "s"; }

}  // namespace

// A GET offers lots for every line; a POST checks the ticked lines one by one, then the totals per
// lot under the lock, and writes last. Each refusal comes before the write, so a reship is made
// whole or not at all.
Response order_reship(Request& req, const std::string& order_id) {
  pages::Change ch(req);
  db::Connection& c = ch.conn();
  const auto found = orders::order_view(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value order = *found;
  const Value oid = order.get("order_id");
  const std::string id = oid.str();
  const List lines = orders::reship_lines(c, oid);
  const auto holder = orders::order_holder(c, id);
  std::optional<Value> customer;
  if (order.get("customer_id").truthy()) customer = orders::customer_basics(c, order.get("customer_id"));
  // Runs for GET and POST alike, since the order or the customer may have changed between opening
  // the form and sending it.
  if (auto why = cant_reship(order, customer)) {
    req.refused = true;
    web::flash(req, "No reship: " + *why, "error");
    return Response::redirect(order_page(req, oid));
  }

  if (req.method == "GET") {
    const std::string method = calc::lot_pick(c);
    const auto store = stores::order_store(c, id);
    Map lots;
    for (const auto& l : lines) {
      const double qty = orders::number_or_0(l.get("quantity"));
      List offered;
      Value chosen;
      for (auto& lot : calc::sellable_lots(
               c, calc::PickQuery{.sku = l.get("sku").str(), .method = method, .store = store, .holder = holder})) {
        // A lot with nothing left is dropped, unless it is the one the line was sent from: that
        // one stays on the list so the user can see it.
        const double avail = orders::number_or_0(lot.get("vials_available"));
        if (avail > 0 || orders::same_code(lot.get("lot_id"), l.get("lot_id")))
          offered.push_back(Value(std::move(lot)));
      }
      // The line's own lot is preselected first, but only if it covers the full quantity by
      // itself.
      for (const auto& lot : offered)
        if (orders::same_code(lot.get("lot_id"), l.get("lot_id")) &&
            orders::number_or_0(lot.get("vials_available")) >= qty)
          chosen = lot.get("lot_id");
      // Otherwise the first lot in the order sellable_lots gave that covers the quantity and
      // passes picks_itself. For a line of 5 whose own lot has 3 left, a following lot with 8 can
      // be chosen. With the method "manual" the choice is left to the user.
      if (chosen.is_none() && method != "manual")
        for (const auto& lot : offered)
          if (orders::number_or_0(lot.get("vials_available")) >= qty && calc::picks_itself(lot.as_map())) {
            chosen = lot.get("lot_id");
            break;
          }
      // Keyed by line id and not by SKU, so two lines of the same product each keep their own
      // choice.
      lots.set(l.get("id").str(), Value(Map{{"offered", Value(std::move(offered))}, {"chosen", chosen}}));
    }
    Map ctx;
    ctx.set("order", order);
    ctx.set("lines", Value(lines));
    ctx.set("lots", Value(std::move(lots)));
    ctx.set("earlier", Value(orders::earlier_reships(c, oid)));
    List reasons;
    for (const auto& r : vocab::RESHIP_REASONS) reasons.push_back(Value(r));
    ctx.set("reasons", Value(std::move(reasons)));
    return req.app().render(req, "reship.html", std::move(ctx));
  }

  // Claimed only now, as a GET has returned above and changes nothing.
  if (auto again = ch.claim()) return *again;
  const auto& form = req.form();
  const std::string reship_page = req.app().url_for("order_reship", Map{{"order_id", oid}});
  // The reason must be one of the listed ones; an unknown or missing value is stored as "Other"
  // and doesn't stop the reship.
  std::string reason = form.value("reason");
  if (std::find(vocab::RESHIP_REASONS.begin(), vocab::RESHIP_REASONS.end(), reason) == vocab::RESHIP_REASONS.end())
    reason = "Other";
  const bool billed = !form.value("charge").empty();

  std::vector<orders::ReshipItem> picked;
  for (const auto& l : lines) {
    const std::string key = l.get("id").str();
    if (form.value("include_" + key).empty()) continue;
    const auto qty = helpers::num_or_none(Value(form.value("qty_" + key)));
    // A ticked line with a blank, unreadable, zero or negative quantity is passed over as if it
    // weren't ticked. If no line is left, the check after the loop refuses.
    if (!qty || *qty <= 0) continue;
    const std::string sku = l.get("sku").str();
    const double ordered = orders::number_or_0(l.get("quantity"));
    // Compared line by line with what was ordered: 4 against a line of 3 is refused. VIAL_EPS
    // leaves room for rounding in fractional quantities.
    if (*qty > ordered + orders::VIAL_EPS)
      return ch.refuse(text::fill(wording::say("Nothing sent: {} was ordered {} time{}, so no more than that can go "
                                               "again."),
                                  {sku, helpers::calc_qty(Value(ordered)), plural_s(ordered)}),
                       reship_page);
    // An empty choice becomes none. That is accepted for an order without a holder and refused
    // below for one with a holder.
    const std::string lot_text = form.value("lot_" + key);
    const Value lot = lot_text.empty() ? Value() : Value(lot_text);
    if (!lot.is_none()) {
      // The posted lot is checked afresh, as it may not be one the form offered. It must belong to
      // the SKU, be fit to sell, suit the order's store and have the same holder as the order, in
      // that order.
      if (!orders::_lot_of(c, l.get("sku"), lot))
        return ch.refuse(text::fill("Nothing sent: lot {} isn't a lot of {}.", {lot_text, sku}), reship_page);
      if (auto status = orders::_lot_cant_sell(c, lot))
        return ch.refuse(
            text::fill("Nothing sent: lot {} is {}, so it can't be sent.", {lot_text, text::ascii_lower(*status)}),
            reship_page);
      if (auto wrong = calc::lot_wrong_store(c, lot_text, id))
        return ch.refuse("Nothing sent: " + *wrong + ".", reship_page);
      if (!orders::held_for(orders::lot_holder(c, lot_text), holder))
        return ch.refuse(text::fill("Nothing sent: lot {} isn't held by {}.",
                                    {lot_text, holder ? "this order's sales person" : "the business"}),
                         reship_page);
    } else if (holder) {
      return ch.refuse(text::fill("Nothing sent: choose one of the sales person's lots for {}.", {sku}), reship_page);
    }
    picked.push_back({l, *qty, lot});
  }
  if (picked.empty()) return ch.refuse("Tick at least one item to send again.", reship_page);

  // The amounts held are read only after this, so they are counted within the same change that
  // writes the reship.
  ch.lock();
  // Two lines may draw on one lot, so the quantities are added up per lot before comparing. With 5
  // in the lot, lines of 3 and 4 would each pass alone, but together they ask for 7 and are
  // refused. Every picked item has a lot here, because the loop above refuses a missing one when
  // there is a holder.
  if (holder) {
    // Lots compared without regard to case, named as the last line spells them.
    std::map<std::string, std::pair<std::string, double>> wanted;
    // The map sorts by lot code; this list keeps the order of picking, so the refusal names the
    // first short lot as the user sees the lines.
    std::vector<std::string> order_of;
    for (const auto& p : picked) {
      const std::string k = text::ascii_lower(p.lot.str());
      if (!wanted.count(k)) order_of.push_back(k);
      auto& w = wanted[k];
      w.first = p.lot.str();
      w.second += p.qty;
    }
    for (const auto& k : order_of) {
      const auto& [lot, want] = wanted[k];
      const double avail = orders::lot_available(c, lot);
      if (want > avail + orders::VIAL_EPS)
        return ch.refuse(
            text::fill(wording::say("Nothing sent: the sales person holds {} vial{} of lot {}, not {}."),
                       {helpers::calc_qty(Value(avail)), plural_s(avail), lot, helpers::calc_qty(Value(want))}),
            reship_page);
    }
  }

  // The new id is made under the lock, right before the reship that uses it is written.
  const std::string new_id = orders::_reship_id(c, order);
  orders::write_reship(c, order,
                       orders::Reship{.new_id = new_id,
                                      .reason = reason,
                                      .detail = text::strip(form.value("detail")),
                                      .holder = holder,
                                      .billed = billed,
                                      .claim = text::strip(form.value("claim_number"))},
                       picked);

  const std::string target = order_page(req, Value(new_id));
  // As with a repeat, the message follows the commit and the user lands on the new order, not on
  // the one being replaced.
  ch.commit(target, {new_id});
  ch.say(text::fill("Reship {} created{}. Add the tracking number when it goes out.",
                    {new_id, billed ? " and billed to the customer" : " at no charge"}));
  return ch.go(target);
}

}  // namespace kr::pages::routes_orders
