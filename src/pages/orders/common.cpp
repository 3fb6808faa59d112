/*
 * Turns a refusal from orders::_held_refusal into an error message and a redirect, to `back` when
 * it is given; nullopt tells the caller to carry on with its change.
 */
#include "pages/orders/internal/common.h"

#include "orders/lines.h"

namespace kr::pages::routes_orders::internal {

std::optional<web::Response> _held_refused(web::Request& req, db::Connection& conn, const std::string& order_id,
                                           const std::optional<std::string>& back) {
  auto refusal = orders::_held_refusal(conn, order_id);
  if (!refusal) return std::nullopt;
  req.refused = true;
  web::flash(req, *refusal, "error");
  return web::Response::redirect(back ? *back : _order_back(req, order_page(req, Value(order_id))));
}

}  // namespace kr::pages::routes_orders::internal
