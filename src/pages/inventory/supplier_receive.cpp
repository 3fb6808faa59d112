// A supplier order's delivery, its claims and its status actions.
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/toolkit.h"
#include "lots/delivery.h"
#include "lots/errors.h"
#include "lots/supplier_status.h"
#include "page_context/toolkit.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/internal/supplier.h"
#include "pages/inventory/routes.h"
#include "site/effects.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "wording/wording.h"

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

// Receives deliveries on placed orders, saves supplier claims and changes an order's status. A
// delivery claims its one-time code, takes the write lock, reads the order, books the goods into
// lots, closes the order if it is done and commits; movements and messages follow the commit. The
// claim and status actions load their row first and leave the decision to the lots functions. A
// refusal from those functions returns before the commit here.
Response supplier_order_receive(Request& req) {
  db::Connection& c = req.conn();
  const int64_t oid = req.int_view_arg("oid");
  if (auto again = site::once_claim(req)) return *again;
  // Taken before the order is read, so a second delivery on the same order
  // waits and then sees this one's lots.
  db::_write_lock(c);
  const Map o = internal::_supplier_order_or_404(c, oid);
  const std::string page = internal::_order_page(req, oid);
  // Tested under the lock, so if an earlier delivery has just completed the order, this one sees
  // the new status and is refused.
  if (o.get("status").text_or_empty() != "Placed")
    return internal::refuse(req, "Only a placed order can receive deliveries.", page);
  const auto& form = req.form();
  const bool none_coming = form.value("none_coming") == "1";
  const auto who = page_context::_who_name(site::viewer_of(req));
  lots::Delivery got;
  try {
    got = lots::receive_delivery(c, o, form.to_map(), none_coming, who, clock::today());
  } catch (const lots::DeliveryRefused& e) {
    // The reason travels in the session, and supplier_order_detail shows it once on this order's
    // page.
    return internal::_receive_refused(req, oid, e.what());
  }
  const std::string to = site::once_record(req, page);
  std::vector<std::string> shorts;
  // Fills `shorts` as well as telling whether the order is now complete. The warning about goods
  // that never came depends on it.
  const bool complete = lots::close_if_done(c, oid, none_coming, who, shorts);
  // Nothing in this function commits between receiving and closing, so an exception from
  // close_if_done leaves before this line is reached.
  c.commit();
  // Limited to the lots this delivery made, and run once they are committed.
  calc::regenerate_movements(c, std::nullopt, got.lot_ids);

  const std::string po = o.get("po_number").text_or_empty();
  // One lot reads "new lot: A.", two read "new lots: A; B.", and a completed order adds its number
  // at the end.
  web::flash(req,
             text::fill("Received into new lot{}: {}.{}",
                        {got.made.size() == 1 ? "" : "s", text::join(got.made, "; "),
                         complete ? text::fill(" That completes {}.", {po}) : std::string()}),
             "ok");
  // The count is a double, so exactly 1.0 gives "vial" and anything else, such as 2 or 0.5, gives
  // "vials".
  if (got.damaged > 0) {
    const std::string vendor = o.get("vendor").text_or_empty();
    web::flash(req,
               text::fill(wording::say("{} damaged vial{} written off and claimed back from {} (see Damaged and Short "
                                       "below)."),
                          {helpers::calc_qty(Value(got.damaged)), got.damaged == 1.0 ? "" : "s",
                           vendor.empty() ? "the supplier" : vendor}),
               "ok");
  }
  if (!shorts.empty())
    web::flash(req, text::fill("Short: {} never came, now claimed back.", {text::join(shorts, ", ")}), "warn");
  if (!got.over.empty())
    web::flash(req, text::fill("More than ordered came for {}.", {text::join(got.over, ", ")}), "warn");
  if (!got.claimed.empty())
    web::flash(req,
               text::fill("{} still has an open short claim. Some of it has now come: under Damaged and Short below, "
                          "change or drop the claim.",
                          {text::join(got.claimed, ", ")}),
               "warn");
  // Needs the new lots' ids, so it comes after the delivery is booked.
  internal::_waiting_flash(req, c, got.lot_ids);
  return Response::redirect(to);
}

// Saves a claim's status, amount and note. The page to return to is built from the claim's own
// order_id, since the request carries only the claim's id.
Response supplier_claim_save(Request& req) {
  db::Connection& c = req.conn();
  const auto claim = lots::supplier_claim(c, req.int_view_arg("cid"));
  if (!claim) throw web::HttpError(404);
  const std::string claims = internal::_order_page(req, claim->get("order_id").as_int(), "claims");
  const auto& form = req.form();
  std::string status = form.value("status");
  bool known = false;
  for (const auto& s : site::SUPPLIER_CLAIM_STATUSES()) known = known || s == status;
  // A status outside the site's list, or a blank one, falls back to the stored one, so amount and
  // note can still be saved.
  if (!known) status = claim->get("status").text_or_empty();
  try {
    // The returned status replaces the requested one, so the message names what save_claim settled
    // on.
    status = lots::save_claim(c, *claim, status, form.value("amount_back"), form.value("note"));
  } catch (const lots::LotError& e) {
    return internal::refuse(req, e.what(), claims);
  }
  c.commit();
  web::flash(req, text::fill("Claim updated: {}.", {text::lower(status)}), "ok");
  return Response::redirect(claims);
}

// lots::change_supplier_status judges the action, and its result drives everything below: not
// allowed gives 400, refused gives a message, and otherwise its notes are shown in order.
Response supplier_order_status(Request& req) {
  db::Connection& c = req.conn();
  const int64_t oid = req.int_view_arg("oid");
  const Map o = internal::_supplier_order_or_404(c, oid);
  const auto done =
      lots::change_supplier_status(c, o, req.form().value("action"), page_context::_who_name(site::viewer_of(req)));
  if (!done.allowed) throw web::HttpError(400);
  if (done.refused) return internal::refuse(req, *done.refused, internal::_order_page(req, oid));
  // Reached only when the change was allowed and not refused. For a deleted order this commit is
  // skipped.
  if (!done.deleted) c.commit();
  for (const auto& [message, category] : done.notes) web::flash(req, message, category);
  // A deleted order has no page left to show: _supplier_order_or_404 would answer 404, so the
  // browser goes to the list.
  return Response::redirect(done.deleted ? req.app().url_for("supplier_orders") : internal::_order_page(req, oid));
}

}  // namespace kr::pages::routes_inventory
