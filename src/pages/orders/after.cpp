// After the sale: the order's printable document, repeating an order and
// sending a replacement (a reship).
#include <algorithm>
#include <map>

#include "calc/customers.h"
#include "calc/invoice.h"
#include "calc/pick.h"
#include "calc/prices.h"
#include "calc/promo.h"
#include "calc/store.h"
#include "calc/tax.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "page_context/doc_logo.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/handler.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/routes.h"
#include "stores/brand.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using internal::order_page;
using internal::rows;
using internal::text_of;
using web::Request;
using web::Response;

namespace {

bool order_exists(db::Connection& c, const std::string& order_id) {
  return c.execute("SELECT 1 FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone().has_value();
}

}  // namespace

// ---- the printable document ----

Response order_invoice(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!order_exists(c, order_id)) throw web::HttpError(404);
  const auto found = _issued_or_shown(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value& order = *found;
  const Value oid = order.get("order_id");
  Map ctx;
  ctx.set("order", order);
  ctx.set("lines",
          Value(rows(
              c.execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {oid}).fetchall())));
  Value customer;
  if (order.get("customer_id").truthy())
    if (auto row = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {order.get("customer_id")}).fetchone())
      customer = row->to_value();
  ctx.set("customer", customer);
  stores::brand_for(c, {oid}, &req.g);
  Map meta;
  for (const auto& r : c.execute("SELECT k, v FROM meta").fetchall()) meta.set(r[0].str(), r[1]);
  ctx.set("meta", Value(stores::brand_meta(c, std::move(meta), &req.g)));
  ctx.set(
      "payments",
      Value(rows(
          c.execute("SELECT * FROM payments WHERE order_id = ? ORDER BY COALESCE(date,''), id", {oid}).fetchall())));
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
  c.execute("UPDATE orders SET tracking_emailed_at = ? WHERE order_id = ?", {Value(clock::now_iso()), Value(order_id)});
  c.commit();
  if (req.header("X-Requested-With") == "fetch") return Response::json(Value(Map{{"ok", Value(true)}}));
  const auto next = web::local(req, req.form().value("next"));
  return Response::redirect(next && !next->empty() ? *next : order_page(req, Value(order_id)));
}

Response order_coa_link_reset(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!order_exists(c, order_id)) throw web::HttpError(404);
  c.execute("UPDATE orders SET coa_token = NULL WHERE order_id = ?", {Value(order_id)});
  c.commit();
  web::flash(
      req,
      "The lab-results link for " + order_id + " no longer works. A new one is made the next time you email its COAs.",
      "ok");
  return Response::redirect(order_page(req, Value(order_id)));
}

// ---- repeat ----

Response order_repeat(Request& req, const std::string& order_id) {
  orders::Change ch(req);
  db::Connection& c = ch.conn();
  if (auto again = ch.claim()) return *again;
  auto found = c.execute("SELECT * FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Value source = found->to_value();
  const Value source_id = source.get("order_id");
  const std::string back = order_page(req, source_id);

  Value customer_id = source.get("customer_id"), price_list;
  if (customer_id.truthy()) {
    if (auto cust = c.execute("SELECT price_list_id, status, name FROM customers WHERE customer_id = ?", {customer_id})
                        .fetchone()) {
      price_list = (*cust)["price_list_id"];
      if (text_of((*cust)["status"]) == "Blocked")
        return ch.refuse(text_of((*cust)["name"]) + " is blocked, so no new orders can be made for them.", back);
    }
  }
  const auto lines = c.execute("SELECT * FROM order_lines WHERE order_id = ? ORDER BY seq, id", {source_id}).fetchall();
  const auto store = calc::order_store(c, source_id.str());
  const Value holder_v = source.get("sales_person_id");
  const std::optional<int64_t> holder = holder_v.is_none() ? std::nullopt : std::optional<int64_t>(holder_v.as_int());

  ch.lock();
  if (holder) {
    std::vector<std::pair<Value, Value>> items;
    for (const auto& l : lines) items.emplace_back(l["sku"], l["quantity"]);
    if (auto why = orders::_holder_short(c, *holder, items, store)) return ch.refuse("Not repeated: " + *why, back);
  }

  const std::string new_id = db::next_id(c, "orders", "order_id", "ORD-", 4);
  db::insert(c, "orders",
             Map{{"order_id", Value(new_id)},
                 {"order_date", Value(clock::today())},
                 {"customer_id", customer_id},
                 {"status", Value("Pending")},
                 {"price_list_id", price_list},
                 {"tax_rate", calc::tax_rate_for(c, customer_id).rate}});
  if (holder) {
    auto person = c.execute("SELECT promo_code, money_mode, store_id FROM sales_people WHERE id = ?", {Value(*holder)})
                      .fetchone();
    Value code;
    if (person && text_of((*person)["money_mode"]) == "commission" && (*person)["promo_code"].truthy())
      code = (*person)["promo_code"];
    c.execute(
        "UPDATE orders SET sales_person_id = ?, promo_code = ?, sales_store_id = ?, code_discount = ? "
        "WHERE order_id = ?",
        {Value(*holder), code, person ? (*person)["store_id"] : Value(), code.is_none() ? Value() : Value(0),
         Value(new_id)});
    calc::sync_commission_rates(c, new_id);
  }

  std::vector<std::string> split;
  int64_t seq = 0;
  for (const auto& l : lines) {
    const Value sku = l["sku"];
    bool service = false;
    if (sku.truthy())
      if (auto p = c.execute("SELECT product_type FROM products WHERE sku = ?", {sku}).fetchone())
        service = text_of((*p)["product_type"]) == vocab::TESTING;
    std::optional<int64_t> kit;
    if (!l["kit_size"].is_none()) kit = l["kit_size"].as_int();
    const auto list_price = calc::line_list_price(c, price_list, sku, kit);
    Map common{{"order_id", Value(new_id)},
               {"sku", sku},
               {"kit_size", l["kit_size"]},
               {"price_list_price", list_price ? Value(*list_price) : Value()}};
    if (service)
      for (const char* k :
           {"price_override", "custom_coa", "coa_batch", "coa_sample", "coa_manufacturer", "coa_client"})
        common.set(k, l[k]);
    std::vector<orders::Pick> picks;
    if (sku.truthy() && !service) {
      const double qty = orders::number_or_0(l["quantity"]);
      if (auto split_up = orders::_allocate(c, sku, qty, store, holder)) {
        picks = std::move(*split_up);
      } else if (auto lot = calc::pick_lot(c, calc::PickQuery{.sku = sku.str(), .store = store, .holder = holder})) {
        picks.push_back({lot->get("lot_id").str(), qty});
      }
    }
    auto add = [&](const Value& lot, const Value& qty) {
      Map row = common;
      row.set("seq", Value(++seq));
      row.set("lot_id", lot);
      row.set("quantity", qty);
      db::insert(c, "order_lines", row);
    };
    if (picks.empty()) {
      add(Value(), l["quantity"]);
    } else {
      for (const auto& p : picks) add(Value(p.lot_id), Value(p.vials));
      if (picks.size() > 1) split.push_back(sku.str());
    }
  }
  if (holder) orders::_refresh_code_discount(c, new_id);

  const std::string target = order_page(req, Value(new_id));
  ch.commit(target);
  ch.rebuild({new_id});
  ch.say(
      text::fill("{} is a repeat of {}: the same products and quantities at today's prices and stock{}. Payments, "
                 "shipping, discounts and notes weren't copied.",
                 {new_id, order_id, split.empty() ? "" : " (" + text::join(split, ", ") + " split across lots)"}));
  return ch.go(target);
}

// ---- reship ----

namespace {

// The sentence of the first reason an order can't be reshipped at all.
std::optional<std::string> cant_reship(const Value& order, const std::optional<db::Row>& customer) {
  const std::string id = text_of(order.get("order_id"));
  if (text_of(order.get("status")) == "Cancelled") return id + " is cancelled, so there's nothing to send again.";
  if (!order.get("ship_date").truthy() && text_of(order.get("status")) != "Delivered")
    return id + " hasn't been sent yet, so there's nothing to replace. Send it first.";
  if (customer && text_of((*customer)["status"]) == "Blocked")
    return text_of((*customer)["name"]) + " is blocked, so nothing new can be sent to them.";
  return std::nullopt;
}

std::string plural_s(double n) { return n == 1 ? "" : "s"; }

}  // namespace

Response order_reship(Request& req, const std::string& order_id) {
  orders::Change ch(req);
  db::Connection& c = ch.conn();
  auto found = c.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Value order = found->to_value();
  const Value oid = order.get("order_id");
  const std::string id = oid.str();
  // The order's lines through the one-order read, then those that can go
  // again: a product line with a SKU that is no testing service.
  std::vector<db::Row> lines;
  for (auto& l : c.execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {oid}).fetchall())
    if (!text_of(l["sku"]).empty() && !l["is_service"].truthy()) lines.push_back(std::move(l));
  const auto holder = orders::order_holder(c, id);
  std::optional<db::Row> customer;
  if (order.get("customer_id").truthy())
    customer =
        c.execute("SELECT name, status FROM customers WHERE customer_id = ?", {order.get("customer_id")}).fetchone();
  if (auto why = cant_reship(order, customer)) {
    req.refused = true;
    web::flash(req, "No reship: " + *why, "error");
    return Response::redirect(order_page(req, oid));
  }

  if (req.method == "GET") {
    const std::string method = calc::lot_pick(c);
    const auto store = calc::order_store(c, id);
    Map lots;
    for (const auto& l : lines) {
      const double qty = orders::number_or_0(l["quantity"]);
      List offered;
      Value chosen;
      for (auto& lot : calc::sellable_lots(
               c, calc::PickQuery{.sku = l["sku"].str(), .method = method, .store = store, .holder = holder})) {
        const double avail = orders::number_or_0(lot.get("vials_available"));
        if (avail > 0 || orders::same_code(lot.get("lot_id"), l["lot_id"])) offered.push_back(Value(std::move(lot)));
      }
      for (const auto& lot : offered)
        if (orders::same_code(lot.get("lot_id"), l["lot_id"]) && orders::number_or_0(lot.get("vials_available")) >= qty)
          chosen = lot.get("lot_id");
      if (chosen.is_none() && method != "manual")
        for (const auto& lot : offered)
          if (orders::number_or_0(lot.get("vials_available")) >= qty && calc::picks_itself(lot.as_map())) {
            chosen = lot.get("lot_id");
            break;
          }
      lots.set(l["id"].str(), Value(Map{{"offered", Value(std::move(offered))}, {"chosen", chosen}}));
    }
    Map ctx;
    ctx.set("order", order);
    ctx.set("lines", Value(rows(lines)));
    ctx.set("lots", Value(std::move(lots)));
    ctx.set("earlier", Value(rows(c.execute("SELECT order_id, order_date, reship_reason FROM orders "
                                            "WHERE reship_of = ? ORDER BY order_id",
                                            {oid})
                                      .fetchall())));
    List reasons;
    for (const auto& r : vocab::RESHIP_REASONS) reasons.push_back(Value(r));
    ctx.set("reasons", Value(std::move(reasons)));
    return req.app().render(req, "reship.html", std::move(ctx));
  }

  if (auto again = ch.claim()) return *again;
  const auto& form = req.form();
  const std::string reship_page = req.app().url_for("order_reship", Map{{"order_id", oid}});
  std::string reason = form.value("reason");
  if (std::find(vocab::RESHIP_REASONS.begin(), vocab::RESHIP_REASONS.end(), reason) == vocab::RESHIP_REASONS.end())
    reason = "Other";
  const bool billed = !form.value("charge").empty();

  struct Picked {
    const db::Row* line;
    double qty;
    Value lot;
  };
  std::vector<Picked> picked;
  for (const auto& l : lines) {
    const std::string key = l["id"].str();
    if (form.value("include_" + key).empty()) continue;
    const auto qty = helpers::num_or_none(Value(form.value("qty_" + key)));
    if (!qty || *qty <= 0) continue;
    const std::string sku = l["sku"].str();
    const double ordered = orders::number_or_0(l["quantity"]);
    if (*qty > ordered + orders::VIAL_EPS)
      return ch.refuse(text::fill(wording::say("Nothing sent: {} was ordered {} time{}, so no more than that can go "
                                               "again."),
                                  {sku, helpers::calc_qty(Value(ordered)), plural_s(ordered)}),
                       reship_page);
    const std::string lot_text = form.value("lot_" + key);
    const Value lot = lot_text.empty() ? Value() : Value(lot_text);
    if (!lot.is_none()) {
      if (!orders::_lot_of(c, l["sku"], lot))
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
    picked.push_back({&l, *qty, lot});
  }
  if (picked.empty()) return ch.refuse("Tick at least one item to send again.", reship_page);

  ch.lock();
  if (holder) {
    // Lots compared without regard to case, named as the last line spells them.
    std::map<std::string, std::pair<std::string, double>> wanted;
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
      const double avail =
          orders::number_or_0(c.execute("SELECT vials_available FROM v_lot WHERE lot_id = ?", {Value(lot)}).scalar());
      if (want > avail + orders::VIAL_EPS)
        return ch.refuse(
            text::fill(wording::say("Nothing sent: the sales person holds {} vial{} of lot {}, not {}."),
                       {helpers::calc_qty(Value(avail)), plural_s(avail), lot, helpers::calc_qty(Value(want))}),
            reship_page);
    }
  }

  const std::string new_id = orders::_reship_id(c, order);
  const std::string detail = text::strip(form.value("detail"));
  db::insert(c, "orders",
             Map{{"order_id", Value(new_id)},
                 {"order_date", Value(clock::today())},
                 {"customer_id", order.get("customer_id")},
                 {"status", Value("Pending")},
                 {"payment_method", order.get("payment_method")},
                 {"price_list_id", order.get("price_list_id")},
                 {"tax_rate", order.get("tax_rate")},
                 {"notes", Value(text::fill("Replacement for {} ({}).{}",
                                            {id, text::ascii_lower(reason), detail.empty() ? "" : " " + detail}))}});
  c.execute("UPDATE orders SET reship_of = ?, reship_reason = ?, sales_person_id = ? WHERE order_id = ?",
            {oid, Value(reason), holder ? Value(*holder) : Value(), Value(new_id)});
  int64_t seq = 0;
  for (const auto& p : picked) {
    const db::Row& l = *p.line;
    db::insert(c, "order_lines",
               Map{{"order_id", Value(new_id)},
                   {"seq", Value(++seq)},
                   {"sku", l["sku"]},
                   {"lot_id", p.lot},
                   {"quantity", Value(p.qty)},
                   {"price_override", billed ? l["unit_price"] : Value(0)},
                   {"kit_size", l["kit_size"]},
                   {"price_list_price", billed ? l["price_list_price"] : Value()},
                   {"notes", Value(text::fill("Reship of {} line {}", {id, l["line_number"].str()}))}});
  }
  const std::string claim = text::strip(form.value("claim_number"));
  if (!claim.empty())
    c.execute(
        "UPDATE orders SET claim_number = ?, claim_status = COALESCE(NULLIF(claim_status, ''), 'Filed') "
        "WHERE order_id = ?",
        {Value(claim), oid});

  const std::string target = order_page(req, Value(new_id));
  ch.commit(target);
  ch.rebuild({new_id});
  ch.say(text::fill("Reship {} created{}. Add the tracking number when it goes out.",
                    {new_id, billed ? " and billed to the customer" : " at no charge"}));
  return ch.go(target);
}

}  // namespace kr::pages::routes_orders
