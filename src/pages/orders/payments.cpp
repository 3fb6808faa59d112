// Payments, refunds and store credit on the order page.
#include "pages/orders/payments.h"

#include <set>

#include "calc/base.h"
#include "calc/credit.h"
#include "calc/customers.h"
#include "calc/vocab.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/handler.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "orders/payments.h"
#include "orders/refunds.h"
#include "page_context/toolkit.h"
#include "site/effects.h"
#include "stores/stores.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

std::string text_of(const Value& v) { return v.is_none() || v.is_undefined() ? std::string() : v.str(); }
double num_of(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }
std::string money(double v) { return helpers::_money(Value(v)); }

std::optional<Value> order_row(db::Connection& c, const std::string& order_id) {
  auto r = c.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!r) return std::nullopt;
  return r->to_value();
}

std::string order_page(Request& req, const Value& order_id, const std::string& anchor = "") {
  Map values{{"order_id", order_id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("order_detail", std::move(values));
}

std::string customer_name(const Value& order) {
  const std::string name = text_of(order.get("customer_name"));
  return name.empty() ? text_of(order.get("customer_id")) : name;
}

Value stripped_or_null(const web::MultiDict& form, const char* name) {
  std::string s = text::strip(form.value(name));
  return s.empty() ? Value() : Value(s);
}

// An unknown record after the claim: nothing written, the code given back.
void give_back(Request& req) {
  req.conn().rollback();
  site::once_release(req);
}

int64_t int_arg(Request& req, const char* name) {
  auto id = num::parse_int(req.view_arg(name));
  if (!id) throw web::HttpError(404);
  return *id;
}

}  // namespace

// ---------------------------------------------------------------- payments

Response payment_add(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  auto order = order_row(c, order_id);
  if (!order) throw web::HttpError(404);
  const Value oid = order->get("order_id");
  const Value cust = order->get("customer_id");
  const std::string back = orders::_order_back(req, order_page(req, oid));
  const web::MultiDict& form = req.form();

  const auto typed = helpers::num_or_none(Value(form.value("amount")));
  if (!typed || *typed <= 0) {
    req.refused = true;
    web::flash(req, "Enter the amount received (more than zero).", "error");
    return Response::redirect(back);
  }
  const bool spends_credit = text::ascii_lower(text::strip(form.value("method"))) == "store credit";
  if (calc::in_future(Value(text::strip(form.value("date"))))) {
    req.refused = true;
    web::flash(req, "The payment date can't be in the future. Nothing was recorded.", "error");
    return Response::redirect(back);
  }

  orders::Change ch(req);
  if (auto again = ch.claim()) return *again;
  const double amount = num::round(*typed, 2);
  double balance = 0;
  if (spends_credit) {
    ch.lock();
    balance = calc::credit_balance(c, cust);
    if (text_of(cust).empty())
      return ch.refuse("Store credit belongs to a customer: pick the order's customer first.", back);
    if (!calc::credit_covers(balance, amount))
      return ch.refuse(
          text::fill("{} has {} of store credit, not {}.", {customer_name(*order), money(balance), money(amount)}),
          back);
  }
  Map row{{"date", stripped_or_null(form, "date")},
          {"method", spends_credit ? Value(vocab::STORE_CREDIT) : stripped_or_null(form, "method")},
          {"reference", stripped_or_null(form, "reference")},
          {"notes", stripped_or_null(form, "notes")},
          {"paid_from", stripped_or_null(form, "paid_from")},
          {"order_id", oid},
          {"amount", Value(amount)}};
  if (row.get("date").is_none()) row.set("date", Value(clock::today()));
  const int64_t pid = db::insert(c, "payments", row);
  if (spends_credit) {
    const double goodwill = calc::payment_goodwill(amount, balance, orders::_goodwill_credit_left(c, cust));
    if (goodwill > 0.004) c.execute("UPDATE payments SET goodwill = ? WHERE id = ?", {Value(goodwill), Value(pid)});
    const Value date = c.execute("SELECT date FROM payments WHERE id = ?", {Value(pid)}).scalar();
    calc::credit_spent(c, cust, oid, pid, amount, date, helpers::_who_name());
  }
  ch.commit(back);

  // The payment is recorded: a refused proof file is a warning, not a
  // refusal of the request.
  orders::_save_proofs(c, pid, oid, "warn");
  orders::_payer_check(c, *order, row.get("paid_from"));

  const Value after = order_row(c, order_id).value_or(*order);
  const double overpaid = num_of(after.get("overpaid"));
  const std::string got = money(*typed);
  if (overpaid > calc::CREDIT_TOLERANCE)
    ch.say(text::fill("Recorded {} \u2014 the order is now overpaid by {}.", {got, money(overpaid)}), "warn");
  else if (num_of(after.get("balance_due")) <= calc::CREDIT_TOLERANCE)
    ch.say(text::fill("Recorded {} \u2014 {} is paid in full.", {got, text_of(oid)}));
  else
    ch.say(text::fill("Recorded {} \u2014 {} still due.", {got, money(num_of(after.get("balance_due")))}));
  return ch.go(back);
}

// ---------------------------------------------------------------- refunds

Response order_refund(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const bool post = req.method == "POST";
  orders::Change ch(req);
  if (post) {
    if (auto again = ch.claim()) return *again;
    ch.lock();
  }
  auto order = order_row(c, order_id);
  if (!order) {
    if (post) give_back(req);
    throw web::HttpError(404);
  }
  const Value oid = order->get("order_id");
  const List lines = orders::_refund_lines(c, text_of(oid));
  std::set<std::string> sku_set;
  for (const Value& l : lines)
    if (!text_of(l.get("sku")).empty()) sku_set.insert(text_of(l.get("sku")));
  const std::vector<std::string> skus(sku_set.begin(), sku_set.end());
  const Map lots_by_sku = orders::_refund_lots(c, skus, orders::order_holder(c, text_of(oid)));
  const std::string back = order_page(req, oid, "refunds");

  if (post) {
    orders::RefundPlan plan;
    const auto problems = orders::refund_problems(c, *order, lines, lots_by_sku, req.form(), plan);
    if (problems.empty()) {
      orders::write_refund(c, *order, plan, req.form(), helpers::_who_name());
      ch.commit(back);
      ch.rebuild({text_of(oid)});
      if (!plan.excess && plan.amount >= calc::CREDIT_TOLERANCE && stores::woo_link(c, text_of(oid))) ch.tell_woo();
      ch.say(orders::refund_saved_message(plan));
      return ch.go(back);
    }
    ch.refuse(problems.front(), back);
    for (size_t i = 1; i < problems.size(); ++i) ch.say(problems[i], "error");
  }

  Map ctx;
  ctx.set("order", *order);
  const auto product_tax = stores::tax_on_products(c, text_of(oid), order->get("tax"));
  ctx.set("product_tax", product_tax ? Value(*product_tax) : Value());
  ctx.set("lines", Value(lines));
  ctx.set("lots_by_sku", Value(lots_by_sku));
  ctx.set("form", Value(post ? req.form().to_map() : req.args.to_map()));
  List kinds, reasons;
  for (const auto& k : calc::REFUND_KINDS)
    kinds.push_back(
        Value::tuple({Value(std::string(k.key)), Value(std::string(k.label)), Value(std::string(k.explanation))}));
  for (const auto& r : calc::REFUND_REASONS) reasons.push_back(Value(std::string(r)));
  ctx.set("kinds", Value(std::move(kinds)));
  ctx.set("reasons", Value(std::move(reasons)));
  ctx.set("credit", text_of(order->get("customer_id")).empty()
                        ? Value()
                        : Value(calc::credit_balance(c, order->get("customer_id"))));
  return req.app().render(req, "order_refund.html", std::move(ctx));
}

// ---------------------------------------------------------------- an overpayment kept as credit

Response order_overpaid_credit(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  orders::Change ch(req);
  if (auto again = ch.claim()) return *again;
  ch.lock();
  auto order = order_row(c, order_id);
  if (!order) {
    give_back(req);
    throw web::HttpError(404);
  }
  const Value oid = order->get("order_id");
  const std::string back = order_page(req, oid, "payments");
  const double extra = num::round(num_of(order->get("overpaid")), 2);
  if (extra < calc::CREDIT_TOLERANCE) return ch.refuse(text_of(oid) + " isn't overpaid.", back);
  if (text_of(order->get("customer_id")).empty())
    return ch.refuse("Store credit belongs to a customer: pick the order's customer first, or refund the money.", back);
  const auto who = helpers::_who_name();
  const int64_t rid = db::insert(c, "refunds",
                                 Map{{"order_id", oid},
                                     {"date", Value(clock::today())},
                                     {"amount", Value(extra)},
                                     {"kind", Value("credit")},
                                     {"excess", Value(int64_t{1})},
                                     {"reason", Value("Overpaid")},
                                     {"created_at", Value(clock::now_iso())},
                                     {"created_by", who ? Value(*who) : Value()}});
  calc::credit_from_overpayment(c, order->get("customer_id"), oid, rid, extra, who);
  ch.commit(back);
  ch.say(text::fill("{} kept as store credit for {}. {} is now paid exactly.",
                    {money(extra), customer_name(*order), text_of(oid)}));
  return ch.go(back);
}

// ---------------------------------------------------------------- undoing a refund

Response refund_delete(Request& req, int64_t refund_id) {
  db::Connection& c = req.conn();
  orders::Change ch(req);
  ch.lock();
  auto refund = c.execute("SELECT * FROM refunds WHERE id = ?", {Value(refund_id)}).fetchone();
  if (!refund) throw web::HttpError(404);
  const Value oid = (*refund)["order_id"];
  const std::string back = order_page(req, oid, "refunds");
  const calc::CreditLinks credit{{}, {Value(refund_id)}, {}};
  if (calc::credit_overdrawn_by(c, credit))
    return ch.refuse("The store credit from this refund has been used on another order. Remove that payment first.",
                     back);
  if (auto short_lot = orders::refund_short_lot(c, refund_id))
    return ch.refuse(text::fill(wording::say("Not removed: {} has only {} left of the {} this refund put back "
                                             "(they've been sold or written off since)."),
                                {short_lot->lot_id, helpers::f_qty(Value(short_lot->available)),
                                 helpers::f_qty(Value(short_lot->put_back))}),
                     back);
  const bool restocked = c.execute(
                              "SELECT 1 FROM returned_items WHERE refund_id = ? AND restock = 1 "
                              "AND COALESCE(lot_id, '') <> '' LIMIT 1",
                              {Value(refund_id)})
                             .fetchone()
                             .has_value();
  calc::remove_credit(c, credit);
  c.execute("DELETE FROM returned_items WHERE refund_id = ?", {Value(refund_id)});
  c.execute("DELETE FROM refunds WHERE id = ?", {Value(refund_id)});
  std::string restored;
  if (auto o = c.execute("SELECT status, ship_date, status_before_refund, order_total, refunded FROM v_order "
                         "WHERE order_id = ?",
                         {oid})
                   .fetchone()) {
    const double refunded = num_of((*o)["refunded"]);
    const bool fully =
        refunded > calc::CREDIT_TOLERANCE && refunded >= num_of((*o)["order_total"]) - calc::CREDIT_TOLERANCE;
    if (text_of((*o)["status"]) == "Refunded" && !fully) {
      restored = orders::restored_status((*o)["status_before_refund"], (*o)["ship_date"]);
      c.execute("UPDATE orders SET status = ?, status_before_refund = NULL WHERE order_id = ?", {Value(restored), oid});
    }
  }
  ch.commit(back);
  ch.rebuild({text_of(oid)});
  const Value date = (*refund)["date"];
  const double amount = num_of((*refund)["amount"]);
  ch.say(text::fill("Removed the {} refund{}.{}{}",
                    {text_of(date).empty() ? "undated" : text_of(date), amount != 0 ? " of " + money(amount) : "",
                     restocked ? wording::say(" The vials it put back are out of stock again.") : "",
                     restored.empty() ? "" : " The order is " + restored + " again."}));
  return ch.go(back);
}

// ---------------------------------------------------------------- store credit by hand, removed

Response credit_delete(Request& req, int64_t credit_id) {
  db::Connection& c = req.conn();
  orders::Change ch(req);
  ch.lock();
  auto row = c.execute("SELECT * FROM store_credit WHERE id = ?", {Value(credit_id)}).fetchone();
  if (!row) throw web::HttpError(404);
  const std::string back =
      req.app().url_for("customer_detail", Map{{"customer_id", (*row)["customer_id"]}, {"_anchor", Value("credit")}});
  if (!(*row)["refund_id"].is_none() || !(*row)["payment_id"].is_none())
    return ch.refuse(text::fill("This credit belongs to a refund or a payment on {}: remove it there.",
                                {text_of((*row)["order_id"])}),
                     back);
  if (!calc::credit_removable(calc::credit_balance(c, (*row)["customer_id"]), num_of((*row)["amount"])))
    return ch.refuse("That credit has already been used.", back);
  c.execute("DELETE FROM store_credit WHERE id = ?", {Value(credit_id)});
  ch.commit(back);
  ch.say("Removed.");
  return ch.go(back);
}

web::Handler payments_handler(const std::string& endpoint) {
  if (endpoint == "payment_add") return [](Request& req) { return payment_add(req, req.view_arg("order_id")); };
  if (endpoint == "order_refund") return [](Request& req) { return order_refund(req, req.view_arg("order_id")); };
  if (endpoint == "order_overpaid_credit")
    return [](Request& req) { return order_overpaid_credit(req, req.view_arg("order_id")); };
  if (endpoint == "refund_delete") return [](Request& req) { return refund_delete(req, int_arg(req, "rid")); };
  if (endpoint == "credit_delete") return [](Request& req) { return credit_delete(req, int_arg(req, "cid")); };
  return {};
}

}  // namespace kr::pages::routes_orders
