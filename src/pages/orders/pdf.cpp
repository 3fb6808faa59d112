// The order's Download PDF: its invoice, receipt or credit note as a file.
#include "db/db.h"
#include "helpers/helpers.h"
#include "page_context/looking.h"
#include "pages/shared/documents.h"
#include "pages/orders/routes.h"

namespace kr::pages::routes_orders {

std::optional<Value> _issued_or_shown(db::Connection& conn, const std::string& order_id) {
  if (helpers::_can("edit_orders") &&
      conn.execute("SELECT 1 FROM order_lines WHERE order_id = ? LIMIT 1", {Value(order_id)}).fetchone())
    return _issue(conn, order_id);
  auto row = conn.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

web::Response order_invoice_pdf(web::Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  if (!c.execute("SELECT 1 FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone()) throw web::HttpError(404);
  const auto order = _issued_or_shown(c, order_id);
  if (!order) throw web::HttpError(404);
  DocFile doc = _invoice_pdf(c, *order);
  return web::Response::download(doc.name, "application/pdf", std::move(doc.bytes));
}

}  // namespace kr::pages::routes_orders
