// Payments, refunds and store credit on the order page.
#include "pages/orders/payments.h"

#include <set>

#include "calc/base/base.h"
#include "calc/base/vocab.h"
#include "calc/customers/credit.h"
#include "calc/customers/customers.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "files/files.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "orders/payments.h"
#include "orders/refunds.h"
#include "page_context/toolkit.h"
#include "pages/orders/internal/common.h"
#include "pages/shared/change.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "stores/stores.h"
#include "vocab/vocab.h"
#include "woo/refunds.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using internal::_order_back;
using internal::order_page;
using internal::say_all;
using web::Request;
using web::Response;

namespace {

// Records payments, refunds and store credit on orders, and undoes refunds and credits. A handler
// reads its order or row, refuses with a message and a way back, or writes through the orders
// functions, commits through pages::Change and says what happened. Where a balance or a stock
// count decides whether the write may go ahead, the lock is taken before that figure is read. The
// handlers that add money records also claim the form first, so a repeated post is answered
// without writing twice.
double num_of(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }
std::string money(double v) { return helpers::_money(Value(v)); }

// Falls back to the customer's id when the order carries no name; with neither, the text is empty.
std::string customer_name(const Value& order) {
  const std::string name = order.get("customer_name").text_or_empty();
  return name.empty() ? order.get("customer_id").text_or_empty() : name;
}

// Blank or all-space input becomes null, so the row does not store an empty string.
Value stripped_or_null(const web::MultiDict& form, const char* name) {
  std::string s = text::strip(form.value(name));
  return s.empty() ? Value() : Value(s);
}

// An unknown record after the claim: nothing written, the code given back.
void give_back(Request& req) {
  req.conn().rollback();
  site::once_release(req);
}

}  // namespace

// ---------------------------------------------------------------- payments

Response payment_add(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  auto order = orders::order_view(c, order_id);
  if (!order) throw web::HttpError(404);
  // The id comes from the order that was read, not from the address, and goes into the links and
  // rows below.
  const Value oid = order->get("order_id");
  const Value cust = order->get("customer_id");
  const std::string back = _order_back(req, order_page(req, oid));
  const web::MultiDict& form = req.form();

  // A refusal goes back to the form, open, with what was typed and the
  // message inside it.
  const std::string at_form = internal::page_of(back) + "#record-payment";
  // Serves the checks made before ch.claim(), when there is no claim to give back. Refusals after
  // it go through ch.refuse instead.
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    internal::keep_typed_for(req, at_form);
    web::flash(req, message, "error");
    return Response::redirect(at_form);
  };

  // Text that can't be read as money is refused as such here; a missing amount, zero or a negative
  // one gets the second message.
  const num::TypedMoney typed_amount = num::typed_money(Value(form.value("amount")));
  if (typed_amount.bad()) return refuse(num::not_a_number("amount received") + " Nothing was recorded.");
  const auto typed = typed_amount.amount;
  if (!typed || *typed <= 0) return refuse("Enter the amount received (more than zero).");
  // The typed method is matched without regard to case or outer spaces, and the row then takes
  // vocab::STORE_CREDIT, so " Store Credit" is saved in the one spelling.
  const bool spends_credit = text::ascii_lower(text::strip(form.value("method"))) == "store credit";
  if (calc::in_future(Value(text::strip(form.value("date")))))
    return refuse("The payment date can't be in the future. Nothing was recorded.");

  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  const double amount = num::round(*typed, 2);
  double balance = 0;
  if (spends_credit) {
    // The lock comes before the balance is read. Otherwise two payments made at once could both
    // see the same 50.00 of credit and each spend it.
    ch.lock();
    balance = calc::credit_balance(c, cust);
    if (cust.text_or_empty().empty() || !calc::credit_covers(balance, amount)) {
      internal::keep_typed_for(req, at_form);
      if (cust.text_or_empty().empty())
        return ch.refuse("Store credit belongs to a customer: pick the order's customer first.", at_form);
      return ch.refuse(
          text::fill("{} has {} of store credit, not {}.", {customer_name(*order), money(balance), money(amount)}),
          at_form);
    }
  }
  // Blank fields go in as null, except the date, which becomes today's just below.
  Map row{{"date", stripped_or_null(form, "date")},
          {"method", spends_credit ? Value(vocab::STORE_CREDIT) : stripped_or_null(form, "method")},
          {"reference", stripped_or_null(form, "reference")},
          {"notes", stripped_or_null(form, "notes")},
          {"paid_from", stripped_or_null(form, "paid_from")},
          {"order_id", oid},
          {"amount", Value(amount)}};
  if (row.get("date").is_none()) row.set("date", Value(clock::today()));
  // The balance read under the lock goes along with a credit payment. For other methods no balance
  // was read, so nullopt is passed rather than the 0 it started with.
  const int64_t pid = orders::add_payment(c, row, cust, spends_credit ? std::optional<double>(balance) : std::nullopt,
                                          page_context::_who_name(site::viewer_of(req)));
  ch.commit(back);

  // The payment is recorded: a refused proof file is a warning, not a
  // refusal of the request.
  std::vector<files::Upload> proofs;
  // Browsers send an empty part for a file field left blank, so parts without a filename are
  // passed over.
  for (const auto& up : req.files())
    if (up->field() == "proof" && !up->filename().empty()) proofs.push_back(files::posted(*up));
  say_all(req, orders::_save_proofs(c, pid, oid, proofs, site::viewer_of(req), "warn").notes);
  if (auto warning = orders::_payer_check(c, *order, row.get("paid_from"))) ch.say(*warning, "warn");

  // Read again after the commit, because the order fetched at the top does not reflect this
  // payment. If it can't be found any more, that earlier row stands in.
  const Value after = orders::order_view(c, order_id).value_or(*order);
  const double overpaid = num_of(after.get("overpaid"));
  const std::string got = money(*typed);
  // Overpayment is tested first, since an overpaid order has nothing left due and would otherwise
  // be reported as paid in full. With 100.00 due, a payment of 120.00 gives the overpaid message,
  // 100.00 gives paid in full, and 60.00 gives 40.00 still due.
  if (overpaid > calc::CREDIT_TOLERANCE)
    ch.say(text::fill("Recorded {} \u2014 the order is now overpaid by {}.", {got, money(overpaid)}), "warn");
  else if (num_of(after.get("balance_due")) <= calc::CREDIT_TOLERANCE)
    ch.say(text::fill("Recorded {} \u2014 {} is paid in full.", {got, oid.text_or_empty()}));
  else
    ch.say(text::fill("Recorded {} \u2014 {} still due.", {got, money(num_of(after.get("balance_due")))}));
  return ch.go(back);
}

// ---------------------------------------------------------------- refunds

Response order_refund(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const bool post = req.method == "POST";
  pages::Change ch(req);
  // A post claims and locks before the order is read, so the limits it is checked against are
  // still true when the refund is written. Opening the form with GET takes neither.
  if (post) {
    if (auto again = ch.claim()) return *again;
    ch.lock();
  }
  auto order = orders::order_view(c, order_id);
  if (!order) {
    if (post) give_back(req);
    throw web::HttpError(404);
  }
  const Value oid = order->get("order_id");
  const List lines = orders::_refund_lines(c, oid.text_or_empty());
  // The set keeps each SKU once, in sorted order, though several lines may carry it. Lines without
  // a SKU look up no lots.
  std::set<std::string> sku_set;
  for (const Value& l : lines)
    if (!l.get("sku").text_or_empty().empty()) sku_set.insert(l.get("sku").text_or_empty());
  const std::vector<std::string> skus(sku_set.begin(), sku_set.end());
  const Map lots_by_sku = orders::_refund_lots(c, skus, orders::order_holder(c, oid.text_or_empty()));
  const std::string back = order_page(req, oid, "refunds");

  if (post) {
    orders::RefundPlan plan;
    // This call both checks the form and fills the plan, so the plan is used just when the list of
    // problems is empty.
    const auto problems = orders::refund_problems(c, *order, lines, lots_by_sku, req.form().to_map(), plan);
    if (problems.empty()) {
      orders::write_refund(c, *order, plan, req.form().to_map(), page_context::_who_name(site::viewer_of(req)));
      ch.commit(back, {oid.text_or_empty()});
      // The shop is told when the refund has no excess, comes to at least the tolerance and
      // belongs to an order linked to a store. A return that pays nothing back sends nothing.
      if (!plan.excess && plan.amount >= calc::CREDIT_TOLERANCE && stores::woo_link(c, oid.text_or_empty()))
        ch.tell_woo();
      ch.say(orders::refund_saved_message(plan));
      return ch.go(back);
    }
    // The redirect returned here is not used: the code goes on to draw the form again with what
    // was typed. The loop below starts at 1 because this call already reports the first problem.
    ch.refuse(problems.front(), back);
    for (size_t i = 1; i < problems.size(); ++i) ch.say(problems[i], "error");
  }

  Map ctx;
  ctx.set("order", *order);
  const auto product_tax = woo::tax_on_products(c, oid.text_or_empty(), order->get("tax"));
  ctx.set("product_tax", product_tax ? Value(*product_tax) : Value());
  ctx.set("lines", Value(lines));
  ctx.set("lots_by_sku", Value(lots_by_sku));
  // A refused post shows its own values again, while a first visit is filled in from the query
  // arguments.
  ctx.set("form", Value(post ? req.form().to_map() : req.args.to_map()));
  List kinds, reasons;
  for (const auto& k : calc::REFUND_KINDS)
    kinds.push_back(
        Value::tuple({Value(std::string(k.key)), Value(std::string(k.label)), Value(std::string(k.explanation))}));
  for (const auto& r : calc::REFUND_REASONS) reasons.push_back(Value(std::string(r)));
  ctx.set("kinds", Value(std::move(kinds)));
  ctx.set("reasons", Value(std::move(reasons)));
  // Null means the order has no customer to hold credit, which the page can tell apart from a
  // balance of 0.
  ctx.set("credit", order->get("customer_id").text_or_empty().empty()
                        ? Value()
                        : Value(calc::credit_balance(c, order->get("customer_id"))));
  return req.app().render(req, "order_refund.html", std::move(ctx));
}

// ---------------------------------------------------------------- an overpayment kept as credit

Response order_overpaid_credit(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  // Locked before the overpaid figure is read, or two posts at once could both keep the same 20.00
  // as credit.
  ch.lock();
  auto order = orders::order_view(c, order_id);
  if (!order) {
    give_back(req);
    throw web::HttpError(404);
  }
  const Value oid = order->get("order_id");
  const std::string back = order_page(req, oid, "payments");
  // Rounded to cents once, so the figure that is tested, written and named in the message is the
  // same one.
  const double extra = num::round(num_of(order->get("overpaid")), 2);
  if (extra < calc::CREDIT_TOLERANCE) return ch.refuse(oid.text_or_empty() + " isn't overpaid.", back);
  if (order->get("customer_id").text_or_empty().empty())
    return ch.refuse("Store credit belongs to a customer: pick the order's customer first, or refund the money.", back);
  orders::keep_overpaid_credit(c, *order, extra, page_context::_who_name(site::viewer_of(req)));
  ch.commit(back);
  ch.say(text::fill("{} kept as store credit for {}. {} is now paid exactly.",
                    {money(extra), customer_name(*order), oid.text_or_empty()}));
  return ch.go(back);
}

// ---------------------------------------------------------------- undoing a refund

Response refund_delete(Request& req, int64_t refund_id) {
  db::Connection& c = req.conn();
  pages::Change ch(req);
  // No claim is taken here: once the refund is gone, a repeated post finds no row and ends in the
  // 404 below.
  ch.lock();
  const auto refund = orders::refund_row(c, refund_id);
  if (!refund) throw web::HttpError(404);
  const Value oid = refund->get("order_id");
  const std::string back = order_page(req, oid, "refunds");
  const calc::CreditLinks credit{{}, {Value(refund_id)}, {}};
  // Undoing a refund takes back the store credit it gave. If that credit has been spent, the
  // removal waits until the payment that used it is removed.
  if (calc::credit_overdrawn_by(c, credit))
    return ch.refuse("The store credit from this refund has been used on another order. Remove that payment first.",
                     back);
  // The vials this refund returned leave stock again with it, so they must still be there: with 5
  // put back and 3 left in the lot, the removal is refused.
  if (auto short_lot = orders::refund_short_lot(c, refund_id))
    return ch.refuse(text::fill(wording::say("Not removed: {} has only {} left of the {} this refund put back "
                                             "(they've been sold or written off since)."),
                                {short_lot->lot_id, helpers::f_qty(Value(short_lot->available)),
                                 helpers::f_qty(Value(short_lot->put_back))}),
                     back);
  const orders::RefundRemoved removed = orders::remove_refund(c, refund_id, oid);
  const bool restocked = removed.restocked;
  const std::string& restored = removed.restored;
  ch.commit(back, {oid.text_or_empty()});
  // Date and amount come from the row read before the removal. With no date and an amount of 0 the
  // message begins "Removed the undated refund."
  const Value date = refund->get("date");
  const double amount = num_of(refund->get("amount"));
  ch.say(text::fill(
      "Removed the {} refund{}.{}{}",
      {date.text_or_empty().empty() ? "undated" : date.text_or_empty(), amount != 0 ? " of " + money(amount) : "",
       restocked ? wording::say(" The vials it put back are out of stock again.") : "",
       restored.empty() ? "" : " The order is " + restored + " again."}));
  return ch.go(back);
}

// ---------------------------------------------------------------- store credit by hand, removed

Response credit_delete(Request& req, int64_t credit_id) {
  db::Connection& c = req.conn();
  pages::Change ch(req);
  ch.lock();
  const auto row = orders::credit_row(c, credit_id);
  if (!row) throw web::HttpError(404);
  const std::string back =
      req.app().url_for("customer_detail", Map{{"customer_id", row->get("customer_id")}, {"_anchor", Value("credit")}});
  // A row tied to a refund or payment is refused here, because taking it away alone would leave
  // that record without its credit. What remains is credit entered by hand.
  if (!row->get("refund_id").is_none() || !row->get("payment_id").is_none())
    return ch.refuse(text::fill("This credit belongs to a refund or a payment on {}: remove it there.",
                                {row->get("order_id").text_or_empty()}),
                     back);
  // A customer's credit is one balance, so this row's amount is weighed against what is left of it
  // now, read under the lock.
  if (!calc::credit_removable(calc::credit_balance(c, row->get("customer_id")), num_of(row->get("amount"))))
    return ch.refuse("That credit has already been used.", back);
  orders::delete_credit(c, credit_id);
  ch.commit(back);
  ch.say("Removed.");
  return ch.go(back);
}

}  // namespace kr::pages::routes_orders
