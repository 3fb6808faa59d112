// The order's shipping details: carrier, tracking number, date sent,
// postage and the claim with the carrier.
#include <algorithm>

#include "core/clock.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "orders/checks.h"
#include "orders/orders.h"
#include "page_context/pushes.h"
#include "pages/orders/routes.h"
#include "shipping/carriers.h"
#include "shipping/page.h"
#include "shipping/ready.h"
#include "site/viewer.h"
#include "stores/stores.h"
#include "vocab/vocab.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

Value or_none(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
Value or_none(const std::optional<double>& v) { return v ? Value(*v) : Value(); }

// A posted amount: none when blank, else a number of at least 0 rounded to
// cents, half to even; `bad` when it is neither.
std::optional<double> amount_of(const std::string& typed, bool& bad) {
  // A blank field is no mistake: it gives none and leaves bad alone. Callers must therefore start
  // bad at false and test it, since none alone doesn't tell blank from wrong. A typed 0 is kept as
  // an amount.
  if (typed.empty()) return std::nullopt;
  std::optional<double> n = num::typed_money(Value(typed)).amount;
  if (!n || *n < 0) {
    bad = true;
    return std::nullopt;
  }
  return num::round(*n, 2);
}

}  // namespace

// Reads and checks the whole form into data before anything is written, then saves once and
// commits. Each refusal returns before the save, so a form with one wrong field changes nothing.
Response order_shipping(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const auto found = shipping::ship_fields(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value order = *found;
  // From here on the id as stored is used, not the one from the address.
  const std::string oid = order.get("order_id").str();
  const std::string status = order.get("status").is_none() ? "" : order.get("status").str();
  const web::MultiDict& form = req.form();

  std::string back;
  std::optional<std::string> next = form.get("next");
  // When web::local gives nothing for next, the person goes back to the order's own page. Whether
  // it gave an address also decides the wording of the final message.
  std::optional<std::string> here = next ? web::local(req, *next) : std::nullopt;
  const bool from_queue = here.has_value();
  back = from_queue ? *here : req.app().url_for("order_detail", Map{{"order_id", Value(oid)}}) + "#shipping";
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    web::flash(req, message, "error");
    return Response::redirect(back);
  };
  // A posted field trimmed, none when blank or not posted.
  auto field = [&form](std::string_view name) -> std::optional<std::string> {
    std::string t = text::strip(form.value(name));
    if (t.empty()) return std::nullopt;
    return t;
  };

  Map data;
  std::optional<std::string> carrier, number, day;
  // Clearing skips the three shipping fields, so they stay none and are saved as none below. A
  // Delivered order can't remain so without a sent date and returns to Pending; other statuses are
  // left as they are.
  if (!form.value("clear").empty()) {
    if (status == "Delivered") data.set("status", Value("Pending"));
  } else {
    carrier = field("carrier");
    number = field("tracking_number");
    day = field("ship_date");
  }
  if (day) {
    const Value stored = order.get("ship_date");
    const bool sent = !stored.is_none() && !stored.str().empty();
    // A date that is already stored isn't checked again, so correcting only the tracking number
    // can't fail on an old date.
    if (!sent || *day != stored.str())
      if (auto problem = orders::_ship_date_problem(c, order, *day)) return refuse(*problem);
    std::optional<std::string> reason;
    // Readiness matters only the first time an order is sent. Once it has a date, a later edit is
    // stopped only when the order is cancelled.
    if (!sent)
      reason = shipping::_not_ready(c, order);
    else if (status == "Cancelled")
      reason = oid + " is cancelled.";
    if (reason) return refuse(shipping::ready_advice(*reason));
  }
  // A carrier the person chose wins; the guess from the number fills only a blank one.
  if (number && !carrier) carrier = shipping::guess_carrier(Value(*number));
  // These three are set even when none, so emptying a field on the form clears it.
  data.set("carrier", or_none(carrier));
  data.set("tracking_number", or_none(number));
  data.set("ship_date", or_none(day));

  std::optional<std::string> claim_number;
  // A form that lacks the field leaves it out of data altogether, while a blank field is set to
  // none. The claim status and postage below follow the same rule.
  if (form.contains("claim_number")) {
    claim_number = field("claim_number");
    data.set("claim_number", or_none(claim_number));
  }
  if (form.contains("claim_status")) {
    const std::string posted = form.value("claim_status");
    std::optional<std::string> claim_status;
    // A status outside the known list counts as none chosen.
    if (std::find(vocab::CLAIM_STATUSES.begin(), vocab::CLAIM_STATUSES.end(), posted) != vocab::CLAIM_STATUSES.end())
      claim_status = posted;
    // Without this right the posted amount and date are not read at all, and neither goes into
    // data.
    if (site::viewer_of(req).can("view_sales")) {
      bool bad = false;
      const std::optional<double> amount = amount_of(text::strip(form.value("claim_amount")), bad);
      if (bad) return refuse("Enter the amount recovered as an amount, e.g. 45.00.");
      std::optional<std::string> paid = field("claim_paid_date");
      if (paid && !helpers::_is_date(Value(*paid)))
        return refuse("Enter the date recovered as a date, e.g. 2026-10-02.");
      if (!paid && amount) paid = clock::today();
      // The order matters: with no status chosen, a claim number and 45.00 recovered give Paid,
      // because by the second test a status is set. A number alone gives Filed, and an amount of 0
      // doesn't make it Paid.
      if (amount && *amount != 0 && !claim_status) claim_status = "Paid";
      if (claim_number && !claim_status) claim_status = "Filed";
      data.set("claim_amount", or_none(amount));
      data.set("claim_paid_date", or_none(paid));
    }
    data.set("claim_status", or_none(claim_status));
  }
  if (form.contains("postage_cost")) {
    bool bad = false;
    const std::optional<double> postage = amount_of(text::strip(form.value("postage_cost")), bad);
    if (bad) return refuse("Enter the postage paid as an amount, e.g. 8.45.");
    data.set("postage_cost", or_none(postage));
  }

  shipping::save_ship_fields(c, oid, data);
  c.commit();

  // The stores hear of it in the background, only now that it is saved.
  if (day) {
    // This push depends on the order's store link; the one after it is handed the order id in
    // either case.
    if (stores::woo_link(c, oid)) page_context::_woo_push_soon(&req);
    page_context::_ezformz_push_soon(&req, oid);
  }

  // Someone who came from elsewhere doesn't land on the order, so the message has to name it.
  const std::string prefix = from_queue ? oid + " " : "";
  std::string message;
  if (carrier || number || day)
    message = !day ? "Shipping details saved." : prefix.empty() ? "Marked as shipped." : prefix + "marked as shipped.";
  else
    message = prefix.empty() ? "Shipping details cleared." : prefix + "shipping details cleared.";
  web::flash(req, message, "ok");
  return Response::redirect(back);
}

}  // namespace kr::pages::routes_orders
