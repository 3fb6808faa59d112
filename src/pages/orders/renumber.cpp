// Giving an order another number, and deleting an order.
#include "orders/renumber.h"

#include <algorithm>

#include "backups/backups.h"
#include "calc/customers/credit.h"
#include "calc/stock/movements.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "orders/checks.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/routes.h"
#include "pages/shared/change.h"
#include "wording/wording.h"

namespace kr::pages::routes_orders {

using internal::order_page;
using web::Request;
using web::Response;

// Gives an order another number, or removes the order with its rows. Both make their refusals
// first, take a backup snapshot just before the write, and end on a page that still exists: the
// renumbered order, or the order list. Renumbering handles its own messages and commit, while
// deletion works through pages::Change and repeats its reship check once it holds the lock.
Response order_renumber(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!orders::order_exists(c, order_id)) throw web::HttpError(404);
  const std::string back = order_page(req, Value(order_id));
  const std::string to = text::strip(req.form().value("new_order_id"));
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    web::flash(req, message, "error");
    return Response::redirect(back);
  };
  if (to.empty()) return refuse("Enter a new order number.");
  // The same number again is not an error, so it goes back with no message and no backup. The test
  // stands before number_taken, which could otherwise report the order's own number as in use.
  if (to == order_id) return Response::redirect(back);
  if (!orders::good_number(to))
    return refuse(
        "An order number can only use letters, numbers, dots, dashes and underscores (up to 40). Nothing was "
        "changed.");
  if (orders::number_taken(c, to)) return refuse("Order number " + to + " is already in use.");

  c.commit();  // the snapshot copies through its own connection
  backups::snapshot("before renumbering order " + order_id + " to " + to);
  try {
    orders::renumber(c, order_id, to);
  } catch (const orders::KeysStayOff& e) {
    throw web::HttpError(500, e.what());
  }
  // Movements are rebuilt for both numbers, so none stay under the old one and the new one gets
  // its own.
  calc::regenerate_movements(c, calc::Ids{order_id, to});
  web::flash(req, "Order " + order_id + " renumbered to " + to + ".", "ok");
  return Response::redirect(order_page(req, Value(to)));
}

// Refuses held orders and orders with reships first, then takes the lock for the checks that
// depend on spent credit and stock, and deletes last.
Response order_delete(Request& req, const std::string& order_id) {
  pages::Change ch(req);
  db::Connection& c = ch.conn();
  const auto found = orders::order_and_status(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value oid = found->get("order_id");
  const std::string id = oid.str();
  const std::string back = order_page(req, oid);
  if (auto held = internal::_held_refused(req, c, id)) return *held;
  auto reship_refusal = [&](const std::vector<std::string>& reships) {
    return ch.refuse(text::fill("Not deleted: {} has a reship ({}), which would be left pointing at a deleted order. "
                                "Delete the reship first if it should go too.",
                                {id, text::join(reships, ", ")}),
                     back);
  };
  if (auto reships = orders::reships_of(c, oid); !reships.empty()) return reship_refusal(reships);

  ch.lock();
  // Again under the lock: a reship made meanwhile is seen.
  if (auto reships = orders::reships_of(c, oid); !reships.empty()) return reship_refusal(reships);

  // Store credit the order gave that has been spent since.
  if (calc::credit_overdrawn_by(c, orders::credit_links(c, oid)))
    return ch.refuse(
        "Not deleted: the store credit a refund on this order gave has been used on another order. Remove that "
        "payment first.",
        back);

  // Vials its returns put back that have gone since.
  if (found->get("status").text_or_empty() != "Cancelled") {
    // Deleting takes returned vials out of stock again. If the returns put back 4 and the lot has
    // 1 left, the delete is refused; a count below zero is shown as 0.
    orders::StockEffect effect = orders::_stock_effect(c, id);
    if (auto short_lot = orders::_below_zero(c, effect))
      return ch.refuse(text::fill(wording::say("Not deleted: lot {} has only {} left of the {} this order's returns "
                                               "put back (they've been sold or written off since)."),
                                  {short_lot->lot_id, helpers::f_qty(Value(std::max(short_lot->left, 0.0))),
                                   helpers::f_qty(Value(short_lot->change))}),
                       back);
  }

  // Comes after the last refusal, so a refused delete makes no snapshot, and before the rows go,
  // since the closing message points to Backups.
  backups::snapshot("before deleting order " + id);
  orders::delete_order_rows(c, oid);
  const std::string target = req.app().url_for("orders");
  ch.commit(target, {id});
  ch.say("Order " + id + " deleted. Restore it from Backups if this was a mistake.");
  return ch.go(target);
}

}  // namespace kr::pages::routes_orders
