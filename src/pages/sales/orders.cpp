// A sales person's commission orders (the list, one order, starting one)
// and the payments they report on them, with the owner's OK or refusal.
#include "core/text.h"
#include "helpers/toolkit.h"
#include "page_context/toolkit.h"
#include "pages/sales/internal/frame.h"
#include "pages/shared/change.h"
#include "sales/reports.h"
#include "site/viewer.h"

namespace kr::pages::routes_sales::internal {

using web::Request;
using web::Response;

namespace {

std::string order_page(Request& req, const std::string& order_id) {
  return req.app().url_for("my_order", Map{{"order_id", Value(order_id)}});
}

// Serves the refusals made before a Change exists. Nothing has been claimed, locked or written at
// that point, so marking the request, leaving the message and redirecting is all there is to do.
Response refuse_before_claim(Request& req, const std::string& message, const std::string& back) {
  req.refused = true;
  web::flash(req, message, "error");
  return Response::redirect(back);
}

// The report in the address under the write lock; 404 when there is none.
Map _waiting_payment(Request& req) {
  auto row = sales::report_locked(req.conn(), req.int_view_arg("spid"));
  if (!row) throw web::HttpError(404);
  return std::move(*row);
}

// Where a decision goes back to: a `next` inside the application, else
// the sales person's page at its payments.
std::string _decision_back(Request& req, const Map& report) {
  if (auto next = web::local(req, req.form().value("next"))) return *next;
  return req.app().url_for("sales_person_detail",
                           Map{{"pid", report.get("sales_person_id")}, {"_anchor", Value("payments")}});
}

// Approval and refusal share this path and differ only in the sales call picked by `ok`. The
// report is read under the write lock first, so the decision is made on a row that another request
// cannot change meanwhile.
Response decide(Request& req, bool ok) {
  Map report = _waiting_payment(req);
  const std::string back = _decision_back(req, report);
  const auto who = page_context::_who_name(site::viewer_of(req));
  const sales::Decision d = ok ? sales::approve(req.conn(), report, who) : sales::decline(req.conn(), report, who);
  pages::Change ch(req);
  if (!d.done) {
    // The lock was taken with the report, so a decision that was not made has to end the
    // transaction here. Only the category "error" marks the request as refused; with another
    // category the message is shown without that mark.
    req.conn().rollback();
    if (d.category == "error") req.refused = true;
    ch.say(d.message, d.category);
    return ch.go(back);
  }
  ch.commit(back);
  ch.say(d.message, d.category);
  return ch.go(back);
}

}  // namespace

Response my_orders(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  return req.app().render(req, "my_orders.html", sales::my_orders(c, p));
}

Response my_order(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  Map o = _my_order(c, p, req.view_arg("order_id"));
  return req.app().render(req, "my_order.html", sales::my_order(c, p, o));
}

Response my_order_new(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  // A person with no money mode reads as empty text here, so they are turned away just like one
  // whose mode is something other than commission.
  if (p.get("money_mode").text_or_empty() != "commission")
    return refuse_before_claim(req, "Your sales go under Own sales.", req.app().url_for("my_own_sales"));
  const std::string customer = req.form().value("customer_id");
  // The customer id comes from the form, so it is looked up together with the signed-in person's
  // id. An empty id or another person's customer must stop here, before the order is started.
  if (!sales::my_customer(c, p.get("id").as_int(), customer))
    return refuse_before_claim(req, "Pick one of your customers first (or add them under Customers).",
                               req.app().url_for("my_orders"));
  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  ch.lock();
  // The order's id exists only after this call, so its page address is built afterwards and given
  // to both commit and go. Committing with that address lets a repeated sending be answered with
  // the order already started.
  const std::string id = sales::start_order(c, p, customer);
  const std::string target = order_page(req, id);
  ch.commit(target);
  return ch.go(target);
}

// The checks run from the widest to the narrowest: an active person, an order of theirs, an order
// still open with only permitted fields, then the typed values. All of them come before the claim,
// so a refused form can be corrected and sent again.
Response my_order_payment(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  Map o = _my_order(c, p, req.view_arg("order_id"));
  const std::string order_id = o.get("order_id").text_or_empty();
  const std::string back = order_page(req, order_id);
  // Passing the order as well as the field list makes _only refuse a payment on an order that is
  // no longer Pending or has a ship date.
  if (auto refused = _only(req, _PAY_FIELDS, back, &o)) return *refused;
  const auto& form = req.form();
  const auto checked = sales::check_report(c, form.value("amount"), form.value("date"), form.value("method"),
                                           form.value("reference"), form.value("notes"));
  // An empty report means the check failed and `refusal` holds the reason. The lines below
  // dereference the report, so this return must stay ahead of them.
  if (!checked.report) return refuse_before_claim(req, checked.refusal, back);
  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  sales::add_report(c, order_id, p.get("id").as_int(), *checked.report,
                    page_context::_who_name(site::viewer_of(req)).value_or(""));
  ch.commit(back);
  // The amount shown is the one check_report read from the form, not the raw text, so the person
  // sees what was actually recorded.
  ch.say("Sent " + helpers::_money(Value(checked.report->amount)) +
         " to the owner to check. It counts toward the order once they OK it.");
  return ch.go(back);
}

Response sales_payment_approve(Request& req) { return decide(req, true); }

Response sales_payment_decline(Request& req) { return decide(req, false); }

}  // namespace kr::pages::routes_sales::internal
