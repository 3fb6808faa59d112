// The pack page.
#include "orders/pack.h"

#include "pages/orders/list.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

// Renders the pack page from the facts orders::pack_facts gathers for one order, or answers 404
// when there are none, and adds the title, flags and shipping link the template reads.
Response order_pack(Request& req, const std::string& order_id) {
  auto facts = orders::pack_facts(req.conn(), order_id);
  if (!facts) throw web::HttpError(404);
  Map ctx = std::move(*facts);
  ctx.set("photos_open", Value(false));
  ctx.set("pack_page", Value(true));
  ctx.set("pack_title", Value("Pick & Check"));
  ctx.set("ship_next", Value(req.app().url_for("shipping_page")));
  return req.app().render(req, "order_pack.html", std::move(ctx));
}

}  // namespace kr::pages::routes_orders
