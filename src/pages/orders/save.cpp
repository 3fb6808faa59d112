// The order page's header form: status and dates, the stock and date checks
// a status change goes through, and the money, customer, price-list and tax
// fields, written in one transaction.
#include "orders/save.h"

#include <algorithm>
#include <set>

#include "calc/base/base.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/checks.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/routes.h"
#include "pages/shared/change.h"
#include "shipping/ready.h"
#include "site/tables.h"
#include "stores/push.h"
#include "stores/stores.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

bool blank(const Value& v) { return text::strip(v.text_or_empty()).empty(); }

// The posted fields that changed on the page: a field posted with a "__was"
// companion of the same value (both stripped, missing as empty) is dropped,
// the companions always are, and so is promo_code (it has its own form).
Map changed_fields(const web::MultiDict& form) {
  Map changed = form.to_map();
  for (const auto& [key, was] : form.items()) {
    if (key.size() < 5 || key.compare(key.size() - 5, 5, "__was") != 0) continue;
    const std::string field = key.substr(0, key.size() - 5);
    if (const Value* now = changed.find(field);
        now && text::strip(now->text_or_empty()) == text::strip(form.value(key)))
      changed.erase(field);
  }
  std::vector<std::string> companions;
  for (const auto& [key, _] : changed)
    if (key.size() >= 5 && key.compare(key.size() - 5, 5, "__was") == 0) companions.push_back(key);
  for (const auto& key : companions) changed.erase(key);
  changed.erase("promo_code");
  return changed;
}

// The names the page sent, less the companions and the form's own fields.
std::set<std::string> sent_names(const web::MultiDict& form) {
  std::set<std::string> out;
  for (const auto& [key, _] : form.items()) {
    if (key == "csrf_token" || key == "next") continue;
    if (key.size() >= 5 && key.compare(key.size() - 5, 5, "__was") == 0) continue;
    out.insert(key);
  }
  return out;
}

}  // namespace

Response order_save(Request& req, const std::string& order_id) {
  pages::Change ch(req);
  db::Connection& c = ch.conn();
  // 1. The order as stored.
  const auto found = orders::order_record(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value stored = *found;
  const Value oid = stored.get("order_id");
  const std::string id = oid.str();
  const std::string order_page = req.app().url_for("order_detail", Map{{"order_id", oid}});
  const std::string back = internal::_order_back(req, order_page);
  if (auto again = ch.claim()) return *again;

  // 2. Only what changed on the page.
  Map changed = changed_fields(req.form());
  const std::string stored_status = stored.get("status").text_or_empty();
  const std::string stored_sent = stored.get("ship_date").text_or_empty();
  const std::string status = changed.get("status").text_or_empty();

  // A status the picker can't post is refused rather than stored.
  if (!blank(changed.get("status"))) {
    const auto& allowed = site::STATUS_CHOICES();
    if (std::find(allowed.begin(), allowed.end(), status) == allowed.end())
      return ch.refuse(text::fill("{} isn't a status an order can have: choose Pending, Shipped, Delivered, Cancelled "
                                  "or Refunded. Nothing was saved.",
                                  {"\"" + text::cut(status, 30) + "\""}),
                       back);
  }

  // 3. Can it be marked sent?
  const bool to_sent = status == "Shipped" || status == "Delivered";
  if ((to_sent && (stored_sent.empty() || stored_status == "Cancelled")) ||
      (!blank(changed.get("ship_date")) && stored_sent.empty())) {
    Map as_set = stored.as_map();
    as_set.set("status", to_sent ? Value("Pending") : (status.empty() ? Value(stored_status) : Value(status)));
    if (auto reason = shipping::_not_ready(c, Value(as_set)))
      return ch.refuse(shipping::ready_advice(*reason) + " Nothing was saved.", back);
  }

  // 4. Cancelling.
  if (status == "Cancelled" && stored_status != "Cancelled") {
    if (auto held = internal::_held_refused(req, c, id)) return *held;
    if (orders::has_restocked_returns(c, oid))
      return ch.refuse(text::fill(wording::say("{} has vials returned to stock already. Record the rest as a return "
                                               "(Refund) instead of cancelling, or remove its returns first. Nothing "
                                               "was saved."),
                                  {id}),
                       back);
  }

  // 5. Un-cancelling: the lines take their vials again.
  if (!status.empty() && status != "Cancelled" && stored_status == "Cancelled") {
    ch.lock();
    orders::StockEffect effect = orders::_stock_effect(c, id);
    for (auto& [_, vials] : effect) vials = -vials;
    if (auto short_lot = orders::_below_zero(c, effect))
      return ch.refuse(text::fill("{} needs {} from lot {}, which has only {} left now. Pick another lot on its lines "
                                  "first. Nothing was saved.",
                                  {id, helpers::f_qty(Value(short_lot->change)), short_lot->lot_id,
                                   helpers::f_qty(Value(std::max(short_lot->left, 0.0)))}),
                       back);
  }

  // 6. Delivered with the date sent cleared: the date stays.
  if (status == "Delivered" && changed.contains("ship_date") && blank(changed.get("ship_date")))
    changed.set("ship_date", stored_sent.empty() ? Value(clock::today()) : Value(stored_sent));

  // 7. A date sent typed on the form.
  if (!blank(changed.get("ship_date")) && changed.get("ship_date").text_or_empty() != stored_sent)
    if (auto problem = orders::_ship_date_problem(c, stored, text::strip(changed.get("ship_date").text_or_empty())))
      return ch.refuse(*problem + " Nothing was saved.", back);

  // 8. The status to store: Shipped is Pending with a date sent.
  if (status == "Shipped") {
    changed.set("status", Value("Pending"));
    changed.set("ship_date", stored_sent.empty() ? Value(clock::today()) : Value(stored_sent));
  } else if (status == "Delivered" && stored_sent.empty() && blank(changed.get("ship_date"))) {
    changed.set("ship_date", Value(clock::today()));
  } else if (status == "Pending" && stored_status == "Pending" && !stored_sent.empty()) {
    bool alone = true;
    for (const auto& [key, _] : changed)
      if (key != "status" && key != "csrf_token" && key != "next") alone = false;
    // Pending chosen on its own takes a sent order back to not sent.
    if (alone) changed.set("ship_date", Value(""));
  }

  // 9. What may be written.
  Map data = db::clean("orders", changed);

  // 10. The order date can't come after the date sent.
  if (data.contains("order_date")) {
    const Value ordered = data.get("order_date");
    const Value sent = data.contains("ship_date") ? data.get("ship_date") : stored.get("ship_date");
    if (helpers::_is_date(ordered) && helpers::_is_date(sent) && sent.str() < ordered.str())
      return ch.refuse(text::fill("The order date can't be after its date sent ({}). Nothing was saved.",
                                  {helpers::f_date(sent).str()}),
                       back);
  }

  // 11. A sales person's held stock stays theirs and stays sent.
  if (auto person = stores::held_order_person(c, id)) {
    const bool moved =
        data.contains("customer_id") && !orders::same_code(data.get("customer_id"), stored.get("customer_id"));
    const bool unsent = data.contains("ship_date") && blank(data.get("ship_date")) && !stored_sent.empty();
    if (moved || unsent)
      return ch.refuse(
          text::fill(wording::say("Not saved: order {} is what {} owes the business for its stock, and the "
                                  "vials are already with them or their customer, so {}. Its payments, "
                                  "prices, notes and tracking can still change."),
                     {id, *person,
                      moved ? "it stays theirs: its customer can't change"
                            : "it stays sent: it can't be set back to not sent"}),
          back);
  }

  // 12. Money, customer, price list and tax.
  orders::MoneyStage money = orders::money_stage(c, stored, changed, data);
  for (const auto& w : money.warnings) ch.say(w, "warn");
  if (money.refusal) return ch.refuse(*money.refusal, money.to_order_page ? order_page : back);

  // 13. One transaction.
  orders::write_header(c, stored, data, changed.contains("discount"));
  const std::string new_status = data.get("status").text_or_empty();
  ch.commit(back, {id});

  // 14. The stores hear of a cancellation.
  if (new_status == "Cancelled" && stored_status != "Cancelled") {
    if (stores::woo_link(c, id)) ch.tell_woo();
    ch.tell_ezformz(id);
  }

  // 15. What happened.
  const std::set<std::string> sent = sent_names(req.form());
  const bool tax_only =
      std::all_of(sent.begin(), sent.end(), [](const std::string& k) { return k == "tax_value" || k == "tax_mode"; });
  if (sent == std::set<std::string>{"status"}) {
    ch.say(text::fill("Status set to {}.", {req.form().value("status")}));
  } else if (tax_only) {
    const auto [tax, rate] = orders::tax_and_rate(c, oid);
    ch.say(text::fill("Tax set to {}{}.",
                      {helpers::_money(tax.is_number() ? tax : Value(0)),
                       rate.is_none() ? std::string() : " (" + num::general(orders::number_or_0(rate)) + "%)"}));
  } else {
    const std::string* list = std::get_if<std::string>(&money.repriced);
    const bool kept = std::holds_alternative<orders::Kept>(money.repriced);
    const bool news = kept || (list && !list->empty()) || money.tax_note;
    if (req.form().value("next").empty() || news) {
      std::string message = text::fill("Order {} saved.", {id});
      if (list && !list->empty()) message += text::fill(" Lines are now priced on {} (overrides kept).", {*list});
      if (kept) message += " Its prices stay as they are: the order is sent, paid or invoiced.";
      if (money.tax_note) message += " " + *money.tax_note;
      ch.say(message);
    }
  }
  if (money.fee_added) {
    const Value fee = orders::payment_fee(c, oid);
    ch.say(text::fill("Added a {} ({}) to the order's total, because that payment method charges the customer a fee "
                      "(Settings \u2192 Payment Methods). Clear it under Payment fee if it shouldn't apply.",
                      {*money.fee_added, helpers::_money(fee.is_number() ? fee : Value(0))}),
           "warn");
  }
  return ch.go(back);
}

}  // namespace kr::pages::routes_orders
