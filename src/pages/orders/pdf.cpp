// The order's Download PDF: its invoice, receipt or credit note as a file.
#include "helpers/looking.h"
#include "orders/after.h"
#include "orders/orders.h"
#include "pages/orders/routes.h"
#include "pages/shared/documents.h"
#include "site/viewer.h"

namespace kr::pages::routes_orders {

// Sends an order's invoice as a PDF download. A viewer who may edit orders, on an order that has
// lines, goes through _issue first; otherwise the order is shown as it stands.
std::optional<Value> _issued_or_shown(web::Request& req, const std::string& order_id) {
  db::Connection& conn = req.conn();
  if (site::viewer_of(req).can("edit_orders") && orders::has_lines(conn, order_id)) return _issue(req, order_id);
  return orders::order_view(conn, order_id);
}

web::Response order_invoice_pdf(web::Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!orders::order_exists(c, order_id)) throw web::HttpError(404);
  const auto order = _issued_or_shown(req, order_id);
  // An order that exists can still come back empty from _issued_or_shown, so the result is tested
  // before it is used.
  if (!order) throw web::HttpError(404);
  DocFile doc = _invoice_pdf(c, *order, &req.g);
  return web::Response::download(doc.name, "application/pdf", std::move(doc.bytes));
}

}  // namespace kr::pages::routes_orders
