// The pack page.
#include <set>

#include "calc/ruo.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "orders/orders.h"
#include "pages/orders/list.h"
#include "shipping/queue.h"
#include "shipping/shipping.h"
#include "stores/stores.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

// Lot id -> what the packer checks of it: expiry, storage and its
// temperature (else the product's), and the COA flag and document count of
// the lot or, for a split lot, of its parent. One query for all of them.
Map lot_records(db::Connection& c, const std::set<std::string>& ids) {
  Map out;
  if (ids.empty()) return out;
  std::string marks;
  db::Params params;
  for (const auto& id : ids) {
    marks += marks.empty() ? "?" : ",?";
    params.push_back(Value(id));
  }
  for (const auto& r : c.execute("SELECT l.lot_id, l.expiration_date, l.storage_location, "
                                 "COALESCE(NULLIF(l.storage_temp_c, ''), p.storage_temp_c) AS storage_temp_c, "
                                 "k.flag_status, (SELECT COUNT(*) FROM coa_files f "
                                 "WHERE f.lot_id = COALESCE(NULLIF(l.parent_lot_id, ''), l.lot_id)) AS coa_files "
                                 "FROM lots l LEFT JOIN products p ON p.sku = l.sku "
                                 "LEFT JOIN coa k ON k.lot_id = COALESCE(NULLIF(l.parent_lot_id, ''), l.lot_id) "
                                 "WHERE l.lot_id IN (" +
                                     marks + ")",
                                 params)
                           .fetchall())
    out.set(r["lot_id"].str(), r.to_value());
  return out;
}

}  // namespace

Response order_pack(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  auto found = c.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Value order = found->to_value();
  const Value oid = order.get("order_id");
  const Value cust_id = order.get("customer_id");
  Value customer;
  if (cust_id.truthy())
    if (auto r = c.execute("SELECT * FROM customers WHERE customer_id = ?", {cust_id}).fetchone())
      customer = r->to_value();
  const List lines =
      all_rows(c.execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {oid}));
  std::set<std::string> lot_ids;
  for (const auto& line : lines)
    if (line.get("lot_id").truthy()) lot_ids.insert(line.get("lot_id").str());
  Value ruo_customer;
  if (cust_id.truthy())
    if (auto r = calc::customer_ruo(c, cust_id)) ruo_customer = *r;

  Value next_order;
  bool after = false;
  for (const auto& id : shipping::ship_queue_ids(c)) {
    if (after) {
      next_order = Value(id);
      break;
    }
    after = id == oid.str();
  }

  Map ctx;
  ctx.set("order", order);
  ctx.set("customer", customer);
  ctx.set("lines", Value(lines));
  ctx.set("lots", Value(lot_records(c, lot_ids)));
  ctx.set("store_address", Value(stores::address_waiting(c, cust_id)));
  ctx.set("photos", Value(all_rows(c.execute("SELECT id, filename, size_bytes, uploaded_at, uploaded_by "
                                             "FROM order_photos WHERE order_id = ? ORDER BY id",
                                             {oid}))));
  ctx.set("photos_open", Value(false));
  // Each reship read by its own key, so the view works out only its figures.
  List reships;
  for (const auto& r : c.execute("SELECT order_id FROM orders WHERE reship_of = ? ORDER BY order_id", {oid}).fetchall())
    if (auto row = c.execute("SELECT * FROM v_order WHERE order_id = ?", {r[0]}).fetchone())
      reships.push_back(row->to_value());
  ctx.set("reships", Value(std::move(reships)));
  ctx.set("ruo", !ruo_customer.is_none() && calc::ruo_warnings_on(c)
                     ? Value(calc::ruo_state(ruo_customer, calc::ruo_current_version(c)))
                     : Value());
  ctx.set("ruo_customer", ruo_customer);
  Value tracking;
  if (order.get("tracking_number").truthy() && customer.is_map() && customer.get("email").truthy())
    tracking = Value(shipping::tracking_email(c, order, customer, *orders::_order_meta(c, oid.str())));
  ctx.set("tracking_email", tracking);
  ctx.set("email_ready", Value(mailer::is_ready(c)));
  ctx.set("next_order", next_order);
  ctx.set("pack_page", Value(true));
  ctx.set("pack_title", Value("Pick & Check"));
  ctx.set("ship_next", Value(req.app().url_for("shipping_page")));
  return req.app().render(req, "order_pack.html", std::move(ctx));
}

}  // namespace kr::pages::routes_orders
