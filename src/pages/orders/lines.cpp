// The order lines: adding, changing, stepping, ticking and removing a line,
// and the lot picker's feed.
#include "orders/lines.h"

#include <algorithm>
#include <cmath>

#include "calc/money/guards.h"
#include "calc/money/prices.h"
#include "calc/stock/movements.h"
#include "calc/stock/pick.h"
#include "calc/stock/store.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/orders.h"
#include "page_context/toolkit.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/routes.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "stores/stores.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using internal::_held_refused;
using internal::_order_back;
using internal::order_page;
using internal::say_all;
using orders::VIAL_EPS;
using web::Request;
using web::Response;

namespace {

using orders::number_or_0;

// An empty form field becomes none, so the is_none() tests in the handlers below see "not given"
// and no empty code is stored.
Value blank_none(const std::string& s) { return s.empty() ? Value() : Value(s); }

// Scripts mark their requests with this header; adding and ticking a line then answer with JSON
// where a plain form gets a redirect.
bool fetch_caller(Request& req) { return req.header("X-Requested-With") == "fetch"; }

// A line that no longer exists ends the request with a 404, so the handlers can use the row
// without testing it.
Value stored_line(db::Connection& c, int64_t line_id) {
  auto row = orders::line_row(c, line_id);
  if (!row) throw web::HttpError(404);
  return *row;
}

// A refusal that goes back to `to`: nothing written, the message flashed.
Response refused(Request& req, const std::string& message, const std::string& to) {
  req.refused = true;
  web::flash(req, message, "error");
  return Response::redirect(to);
}

// The change is written: the code discount and card fee follow it, the
// order's movements are made again, and one commit stores them with the
// claimed one-time code (recorded with the answer's address, spent from
// then on whatever happens) and the activity log's entry, so that the
// change takes the write lock once.
std::string commit_change(Request& req, db::Connection& c, const std::string& order_id, const std::string& to) {
  // Runs after the line itself is written, inside the same transaction, so the discount and fee
  // are figured from the new lines.
  orders::_refresh_money(c, order_id);
  const std::string target = site::once_record(req, to);
  // Has to stay last: it commits, and a write placed after it would fall outside the change.
  calc::regenerate_movements(c, calc::Ids{order_id});  // commits
  return target;
}

// After the commit: the lots the order left short.
void after_change(Request& req, db::Connection& c, const std::string& order_id) {
  say_all(req, orders::_warn_short(c, order_id));
}

}  // namespace

// Adds a product or service as one line, or as several when the vials have to come from more than
// one lot. Input is checked first, then the write lock is taken for the held stock, the choice of
// lots and the insert. `vials_only` makes the quantity count in vials even where the product is
// sold in kits.
Response line_add(Request& req, const std::string& order_id, bool vials_only) {
  db::Connection& c = req.conn();
  const auto order = orders::order_and_list(c, order_id);
  if (!order) throw web::HttpError(404);
  const Value oid = order->get("order_id");
  if (auto held = _held_refused(req, c, oid.str())) return *held;
  const auto holder = orders::order_holder(c, oid.str());
  // Used only for the way back after success; refusals go to the add form, or to the posted
  // "next".
  const std::string anchor = req.form().value("back") == "m" ? "#m-add" : "#add-line";
  // Claimed after the 404 and held-order answers, which therefore have no code to give back. Every
  // refusal from here on has to release it.
  if (auto again = site::once_claim(req)) return *again;
  const std::string page = order_page(req, oid);
  const std::string refusal_to = _order_back(req, page + "#add-line");
  const bool fetch = fetch_caller(req);
  // Back to the form with what was typed and the message beside it.
  auto back_to_form = [&](const std::string& message) {
    // Nothing was written, so the code is given back and the corrected form can be sent again.
    site::once_release(req);
    internal::keep_typed_for(req, refusal_to);
    return refused(req, message, refusal_to);
  };
  auto refuse = [&](const std::string& message) {
    if (!fetch) return back_to_form(message);
    site::once_release(req);
    req.refused = true;
    return Response::json(Value(Map{{"ok", false}, {"error", message}}), 400);
  };

  const Value sku = blank_none(req.form().value("sku"));
  const Value lot = blank_none(req.form().value("lot_id"));
  orders::LineExtras extras = orders::_line_extras(c, req.form().to_map(), sku);
  if (extras.error) return refuse(*extras.error);
  const bool service = extras.service;

  const std::string raw = text::strip(req.form().value("quantity"));
  // A blank quantity means 1, but text that isn't a number is refused and not taken as 1.
  std::optional<double> quantity = raw.empty() ? std::optional<double>(1) : helpers::num_or_none(Value(raw));
  if (!quantity || *quantity <= 0) return refuse("Nothing added: enter the quantity as a number more than 0.");
  if (*quantity > orders::MAX_LINE_QTY) return refuse("Nothing added: " + raw + " is more than one line can hold.");
  if (!sku.is_none() && !service && calc::not_for_sale(c, sku))
    return refuse("Nothing added: " + sku.str() + " is marked not for sale (Catalog).");
  // A posted lot must pass all four tests: it belongs to the product, has the same holder as the
  // order, may be sold, and fits the order's store. Services have no lot, so they skip them.
  if (!lot.is_none() && !service) {
    if (!orders::_lot_of(c, sku, lot))
      return refuse("Nothing added: lot " + lot.str() + " isn't a lot of " +
                    (sku.is_none() ? std::string("this product") : sku.str()) + ".");
    if (!orders::held_for(orders::lot_holder(c, lot.str()), holder))
      return refuse("Nothing added: lot " + lot.str() + " isn't held by " +
                    (holder ? "this order's sales person" : "the business") + ".");
    if (auto status = orders::_lot_cant_sell(c, lot))
      return refuse("Nothing added: lot " + lot.str() + " is " + text::ascii_lower(*status) + ", so it can't be sold.");
    if (auto why = calc::lot_wrong_store(c, lot.str(), oid.str())) return refuse("Nothing added: " + *why + ".");
  }

  // Left empty for a service, a line without a product and a vials-only add; the quantity and
  // price are then taken as per vial.
  std::optional<int64_t> kit;
  if (!service && !vials_only && !sku.is_none()) kit = calc::line_kit_size(c, sku, req.form().get("unit"));
  const Value typed_price = extras.fields.get("price_override");
  // Lines are stored in vials whatever unit was typed: 2 kits of 10 become 20 vials, and a typed
  // kit price becomes the price of one vial.
  auto [vials, each] =
      calc::per_vial(*quantity, typed_price.is_none() ? std::nullopt : std::optional<double>(typed_price.as_real()),
                     kit ? std::optional<double>(static_cast<double>(*kit)) : std::nullopt);
  extras.fields.set("price_override", Value(each));
  // The limit is tested again because a count of kits that passed above can exceed it once turned
  // into vials.
  if (vials > orders::MAX_LINE_QTY) return back_to_form("Nothing added: " + raw + " is more than one line can hold.");

  // The whole change runs under the write lock: a sales person's held stock
  // is checked and spent in one go, and the money refresh reads what it
  // rewrites with nobody else writing.
  db::_write_lock(c);
  if (holder && !sku.is_none() && !service) {
    const double held = orders::held_vials(c, *holder, sku);
    // The margin keeps a tiny floating-point difference from refusing someone who asks for exactly
    // what is held.
    if (vials > held + VIAL_EPS) {
      // Lets go of the write lock before answering; nothing has been written yet.
      c.rollback();
      return back_to_form(text::fill("Nothing added: {} vial{} of {} {} held for this order, not {}.",
                                     {helpers::calc_qty(Value(held)), held == 1 ? "" : "s", sku.str(),
                                      held == 1 ? "is" : "are", helpers::calc_qty(Value(vials))}));
    }
  }

  const auto store = stores::order_store(c, oid.str());
  std::optional<std::vector<orders::Pick>> alloc;
  // Three outcomes matter below. A list of picks gives a line each; an empty list gives one line
  // without a lot; no list at all leaves the choice to pick_lot. A posted lot skips the
  // allocation.
  if (!sku.is_none() && !service && lot.is_none()) alloc = orders::_allocate(c, sku, vials, store, holder);
  std::vector<orders::Pick> picks;
  if (alloc && !alloc->empty()) {
    picks = *alloc;
  } else {
    // The one line's lot: what was posted, else what the picker gives by
    // itself (nothing when lots are picked by hand or none may be).
    std::string one;
    if (!service && !lot.is_none()) {
      one = lot.str();
    } else if (!service && !sku.is_none() && !alloc) {
      calc::PickQuery q;
      q.sku = sku.str();
      q.store = store;
      q.holder = holder;
      if (auto picked = calc::pick_lot(c, q)) one = picked->get("lot_id").str();
    }
    // The whole quantity on one line; `one` is still empty when no lot was posted or picked.
    picks.push_back({one, vials});
  }
  // What the new lines have in common; the lot and the vials come from each pick.
  Map fields{{"order_id", oid},
             {"sku", sku},
             {"price_list_price",
              sku.is_none() ? Value() : Value(calc::line_list_price(c, order->get("price_list_id"), sku, kit))},
             {"kit_size", Value(kit)},
             {"notes", blank_none(req.form().value("notes"))}};
  // Copied last, so the extras win over a field of the same name. The price per vial set above
  // reaches the line this way.
  for (const auto& [k, v] : extras.fields) fields.set(k, v);
  orders::insert_lines(c, fields, picks);
  // A script doesn't follow the address, so the plain order page is recorded for it.
  const std::string target = commit_change(req, c, oid.str(), fetch ? page : _order_back(req, page + anchor));
  after_change(req, c, oid.str());
  // Left to the message below when the line was split, so the amount isn't reported twice.
  if (kit && picks.size() <= 1)
    // A line counted in kits says so in vials too, as the stock counts them.
    web::flash(
        req,
        text::fill(wording::say("Added {} of {}."),
                   {helpers::f_line_qty(Value(Map{{"quantity", Value(vials)}, {"kit_size", Value(*kit)}})), sku.str()}),
        "ok");
  if (picks.size() > 1) {
    std::vector<std::string> parts;
    // Each part reads like "8 from LOT1", so 12 vials over two lots list as "8 from LOT1, 4 from
    // LOT2".
    for (const auto& p : picks) parts.push_back(helpers::calc_qty(Value(p.vials)) + " from " + p.lot_id);
    const std::string amount = kit ? calc::kits_text(Value(vials), Value(*kit)) : helpers::calc_qty(Value(vials));
    web::flash(req,
               text::fill("{} {} split across {} lots: {}.",
                          {amount, sku.str(), std::to_string(picks.size()), text::join(parts, ", ")}),
               "ok");
  }
  if (fetch) return Response::json(Value(Map{{"ok", true}}));
  return Response::redirect(target);
}

// Saves the whole edit form of a line. All refusals come before the write lock, so none needs a
// rollback. Several tests apply only to what differs from the stored line, so an old line can
// still get a new note or price after its product or lot has gone off sale.
Response line_save(Request& req, int64_t line_id) {
  db::Connection& c = req.conn();
  const Value line = stored_line(c, line_id);
  const Value oid = line.get("order_id");
  const std::string page = order_page(req, oid);
  auto refuse = [&](const std::string& message) { return refused(req, message, page); };

  const Value sku = blank_none(req.form().value("sku"));
  orders::LineExtras extras = orders::_line_extras(c, req.form().to_map(), sku);
  if (extras.error) return refuse(*extras.error);
  const bool service = extras.service;
  // Decides much of what follows: whether the product must be for sale, whether the stored kit
  // size still counts, and whether the list price is read again.
  const bool product_changed = !orders::same_code(sku, line.get("sku"));
  if (!sku.is_none() && !service && product_changed && calc::not_for_sale(c, sku))
    return refuse("Not saved: " + sku.str() + " is marked not for sale (Catalog).");
  const std::optional<double> typed = helpers::num_or_none(Value(req.form().value("quantity")));
  // A lot posted for a service is dropped, which also clears the old lot when a product line is
  // turned into a service.
  const Value lot = service ? Value() : blank_none(req.form().value("lot_id"));
  if (!typed || *typed <= 0 || *typed > orders::MAX_LINE_QTY)
    return refuse("Not saved: enter the quantity as a number more than 0, e.g. 2. To take the line off, use Remove.");
  const bool lot_changed = !orders::same_code(lot, line.get("lot_id"));
  // Only a change of lot or product is stopped here; notes, price and quantity go on to the tests
  // below.
  if (lot_changed || product_changed)
    if (auto held = _held_refused(req, c, oid.str())) return *held;
  if (!lot.is_none()) {
    // Tested even when the lot stays, because a new product may not match the old lot.
    if (!orders::_lot_of(c, sku, lot))
      return refuse("Not saved: lot " + lot.str() + " isn't a lot of " +
                    (sku.is_none() ? std::string("this product") : sku.str()) + ".");
    if (lot_changed) {
      if (auto status = orders::_lot_cant_sell(c, lot))
        return refuse("Not saved: lot " + lot.str() + " is " + text::ascii_lower(*status) + ", so it can't be sold.");
      if (auto why = calc::lot_wrong_store(c, lot.str(), oid.str())) return refuse("Not saved: " + *why + ".");
    }
  }
  const auto holder = orders::order_holder(c, oid.str());
  if (!lot.is_none() && lot_changed && !orders::held_for(orders::lot_holder(c, lot.str()), holder))
    return refuse("Not saved: lot " + lot.str() + " isn't held by " +
                  (holder ? "this order's sales person" : "the business") + ".");

  const std::string posted_unit = req.form().value("unit");
  // With no unit posted the line keeps counting the way it did: in kits if it has a kit size,
  // otherwise in vials.
  const std::string unit = !posted_unit.empty() ? posted_unit : line.get("kit_size").truthy() ? "kit" : "vial";
  const bool same = !product_changed;
  std::optional<int64_t> kit;
  if (!service) {
    std::optional<int64_t> current;
    // The stored kit size is offered only while the product is the same, so one product's size
    // isn't carried over to another.
    if (same && line.get("kit_size").is_number()) current = line.get("kit_size").as_int();
    kit = calc::line_kit_size(c, sku, unit, current);
  }
  const Value posted_price = extras.fields.get("price_override");
  const std::optional<double> price =
      posted_price.is_none() ? std::nullopt : std::optional<double>(posted_price.as_real());
  auto as_kit = [](std::optional<int64_t> k) {
    return k ? std::optional<double>(static_cast<double>(*k)) : std::nullopt;
  };
  auto [quantity, each] = calc::per_vial(*typed, price, as_kit(kit));
  // A kit count the page had to round ("3.33" kits of 3 for 10 vials) comes
  // back as it was shown: the vials stay.
  if (same && line.get("kit_size").truthy() && unit == "kit" &&
      text::strip(req.form().value("quantity")) == helpers::f_line_units(line)) {
    kit = line.get("kit_size").as_int();
    // The price is still converted, using the stored kit size; only the vial count skips the
    // conversion, as 3.33 x 3 would store 9.99 in place of 10.
    each = calc::per_vial(*typed, price, as_kit(kit)).second;
    quantity = number_or_0(line.get("quantity"));
  }
  if (quantity > orders::MAX_LINE_QTY) return refuse("Not saved: that's more than one line can hold.");
  const double stored_qty = number_or_0(line.get("quantity"));
  // Any return fixes the product and lot, while the quantity may still fall to what came back:
  // with 4 returned, 6 can become 4 but not 3.
  const double back = orders::_returned_on(c, line.get("id"));
  if (back != 0 && (product_changed || lot_changed || quantity < back - VIAL_EPS))
    return refuse(text::fill(wording::say("Not saved: {} of this line's vials were returned to stock, so its product, "
                                          "lot and quantity can't be changed below that. Remove the refund first "
                                          "(under Refunds & returns)."),
                             {helpers::calc_qty(Value(back))}));
  // Taking fewer vials is what has to be asked about once lines were sent; a larger quantity
  // doesn't come through here.
  if (orders::_takes_stock(c, line) && same && quantity < stored_qty - VIAL_EPS)
    if (auto sent = orders::_sent_lines_refused(c, oid)) return refuse(*sent);
  // A line that already had no lot may still be saved if its product stays and its quantity
  // doesn't rise, for example to change a note.
  if (!service && !sku.is_none() && lot.is_none() && holder &&
      (line.get("lot_id").truthy() || product_changed || quantity > stored_qty + VIAL_EPS))
    return refuse("Not saved: a line on a sales person's order needs one of their lots.");
  // A new product or lot counts as growth even at a lower quantity, since other stock then has to
  // cover the line.
  const bool grows = quantity > stored_qty + VIAL_EPS || product_changed || lot_changed;
  if (!service && grows)
    if (auto over = orders::_over_held(c, line, sku, lot, quantity)) return refuse("Not saved: " + *over);

  Map record{{"sku", sku},
             {"lot_id", lot},
             {"quantity", Value(quantity)},
             {"notes", blank_none(req.form().value("notes"))},
             {"kit_size", Value(kit)}};
  const Value stored_kit = line.get("kit_size");
  // With a kit size now, the line differs if it had none or another one; without one, it differs
  // if any was stored.
  const bool kit_differs = kit ? !stored_kit.is_number() || stored_kit.as_int() != *kit : !stored_kit.is_none();
  // Otherwise the record carries no list price, so saving a note doesn't bring in a price changed
  // on the list since.
  if (product_changed || kit_differs) {
    const auto order = orders::order_and_list(c, oid.str());
    const Value list = order ? order->get("price_list_id") : Value();
    record.set("price_list_price", Value(calc::line_list_price(c, list, sku, kit)));
  }
  // Replaces the price as typed, which may be per kit, before the extras are copied into the
  // record.
  extras.fields.set("price_override", Value(each));
  for (const auto& [k, v] : extras.fields) record.set(k, v);
  // What was packed no longer matches a changed line, so the tick and the packer's name are
  // cleared together and it has to be packed again.
  if (orders::_line_changed(line, record)) {
    record.set("packed_at", Value());
    record.set("packed_by", Value());
  }
  db::_write_lock(c);
  orders::update_line(c, line.get("id"), record);
  // The posted anchor is added only to the order page; a posted "next" is used as it is.
  const std::string target = commit_change(req, c, oid.str(), _order_back(req, page + req.form().value("anchor")));
  after_change(req, c, oid.str());
  return Response::redirect(target);
}

// Changes only the quantity, by a step or to a typed number, both counted in the line's own unit.
// Product, lot and price stay, so the tests are fewer than in line_save.
Response line_quantity(Request& req, int64_t line_id) {
  db::Connection& c = req.conn();
  const Value line = stored_line(c, line_id);
  const Value oid = line.get("order_id");
  const std::string way_back = _order_back(req, order_page(req, oid) + "#ml" + std::to_string(line.get("id").as_int()));
  if (auto held = _held_refused(req, c, oid.str(), way_back)) return *held;
  const std::optional<double> step = helpers::num_or_none(Value(req.form().value("step")));
  // A line not counted in kits uses 1, so the sums below work for both.
  const double kit = line.get("kit_size").truthy() ? number_or_0(line.get("kit_size")) : 1;
  const std::optional<double> typed = helpers::num_or_none(Value(req.form().value("quantity")));
  // Claimed after the held-order answer; from here on every refusal goes through `refuse`, which
  // gives the code back.
  if (auto again = site::once_claim(req)) return *again;
  auto refuse = [&](const std::string& message) {
    site::once_release(req);
    return refused(req, message, way_back);
  };
  const double stored_qty = number_or_0(line.get("quantity"));
  // A step other than 0 wins over a typed quantity. For 20 vials in kits of 10, a step of -1 gives
  // 10 and a typed 3 gives 30. With neither, it stays empty and is refused.
  std::optional<double> now;
  if (step && *step != 0)
    now = stored_qty + *step * kit;
  else if (typed)
    now = *typed * kit;
  const char* too_few = "The quantity has to be more than 0 -- use Remove to take the line off.";
  if (!now) return refuse(too_few);
  if (*now > orders::MAX_LINE_QTY) return refuse("That's more than one line can hold.");
  if (*now <= 0) return refuse(too_few);
  if (orders::_takes_stock(c, line) && *now < stored_qty - VIAL_EPS)
    if (auto sent = orders::_sent_lines_refused(c, oid)) return refuse(*sent);
  const double back = orders::_returned_on(c, line.get("id"));
  if (*now < back - VIAL_EPS)
    return refuse(text::fill(wording::say("{} of this line's vials were returned to stock: the quantity can't go "
                                          "below that."),
                             {helpers::calc_qty(Value(back))}));
  // Only growth needs more stock from the holder, so lowering the quantity skips this test.
  if (*now > stored_qty + VIAL_EPS)
    if (auto over = orders::_over_held(c, line, line.get("sku"), line.get("lot_id"), *now))
      return refuse("Not changed: " + *over);
  std::string target = way_back;
  // An unchanged quantity takes no lock and makes no movements again; the one-time code is then
  // settled by once_done, as commit_change doesn't run.
  if (std::fabs(*now - stored_qty) > VIAL_EPS) {
    db::_write_lock(c);
    orders::set_line_quantity(c, line.get("id"), *now);
    target = commit_change(req, c, oid.str(), way_back);
  } else {
    target = site::once_done(req, way_back);
  }
  after_change(req, c, oid.str());
  return Response::redirect(target);
}

// Ticks or unticks a line while packing. It touches neither money nor stock, so it commits by
// itself and doesn't go through commit_change.
Response line_pack(Request& req, int64_t line_id) {
  db::Connection& c = req.conn();
  const Value line = stored_line(c, line_id);
  const Value oid = line.get("order_id");
  // Any value but "1", or none at all, unticks the line, which also clears the packer's name
  // below.
  const bool packed = req.form().value("packed") == "1";
  orders::set_line_packed(c, line.get("id"), packed, packed ? page_context::_who(site::viewer_of(req)) : std::nullopt);
  c.commit();
  if (fetch_caller(req)) {
    // Counted after the commit, so the figures include this tick and the script can show progress
    // without loading the page again.
    const orders::PackCount counts = orders::packing_counts(c, oid);
    return Response::json(Value(Map{{"ok", true}, {"packed", packed}, {"total", counts.total}, {"done", counts.done}}));
  }
  // The pack page posts its own address: the packer stays at the bench.
  return Response::redirect(_order_back(req, order_page(req, oid) + "#packing"));
}

// Takes a line off the order, unless vials on it were returned or its order's sent lines forbid
// it.
Response line_delete(Request& req, int64_t line_id) {
  db::Connection& c = req.conn();
  const Value line = stored_line(c, line_id);
  const Value oid = line.get("order_id");
  const std::string to = _order_back(req, order_page(req, oid));
  if (auto held = _held_refused(req, c, oid.str())) return *held;
  if (orders::line_has_returns(c, line.get("id")))
    return refused(
        req, wording::say("Vials on this line were returned. Remove that refund first (under Refunds & returns)."), to);
  // A line that takes no stock isn't held back by what was sent.
  if (orders::_takes_stock(c, line))
    if (auto sent = orders::_sent_lines_refused(c, oid)) return refused(req, *sent, to);
  db::_write_lock(c);
  // Deleted before commit_change, so the money and the movements are made again without this line.
  orders::delete_line(c, line.get("id"));
  commit_change(req, c, oid.str(), to);
  return Response::redirect(to);
}

Response api_lots(Request& req) {
  // The viewer's right to see money goes along with the product, current lot and order, so
  // lot_options knows it when building the feed.
  return Response::json(Value(orders::lot_options(req.conn(), req.args.value("sku"), req.args.value("current"),
                                                  req.args.value("order"), site::viewer_of(req).can("view_money"))));
}

}  // namespace kr::pages::routes_orders
