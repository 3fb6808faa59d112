/*
 * Builds the values behind the pack page. pack_facts reads the order's row first, takes the order
 * and customer ids from it, and gives up with none when there is no such row. The order's lines
 * are read next, because their lot ids decide what lot_records asks for. The results then go into
 * one Map under the names the page uses. A part that doesn't apply, such as the next order or the
 * tracking email, stays a none Value instead of being left out.
 */
#include "orders/pack.h"

#include "calc/customers/ruo.h"
#include "documents/mailer/account.h"
#include "orders/after.h"
#include "orders/orders.h"
#include "orders/photos.h"
#include "shipping/queue.h"
#include "shipping/shipping.h"
#include "stores/stores.h"

namespace kr::orders {

// NULLIF turns an empty string into NULL first, so a blank temperature or parent id falls back
// just as a missing one does. A lot whose parent_lot_id is "A" takes A's flag and file count,
// while its expiry and location stay its own. An id with no row in lots gets no entry in the
// result.
Map lot_records(db::Connection& c, const std::set<std::string>& ids) {
  Map out;
  // With no ids there would be nothing to put in the IN list, so the query is not run.
  if (ids.empty()) return out;
  db::Params params;
  for (const auto& id : ids) params.push_back(Value(id));
  for (const auto& r : c.execute("SELECT l.lot_id, l.expiration_date, l.storage_location, "
                                 "COALESCE(NULLIF(l.storage_temp_c, ''), p.storage_temp_c) AS storage_temp_c, "
                                 "k.flag_status, (SELECT COUNT(*) FROM coa_files f "
                                 "WHERE f.lot_id = COALESCE(NULLIF(l.parent_lot_id, ''), l.lot_id)) AS coa_files "
                                 "FROM lots l LEFT JOIN products p ON p.sku = l.sku "
                                 "LEFT JOIN coa k ON k.lot_id = COALESCE(NULLIF(l.parent_lot_id, ''), l.lot_id) "
                                 "WHERE l.lot_id IN (" +
                                     db::placeholders(ids.size()) + ")",
                                 params)
                           .fetchall())
    out.set(r["lot_id"].str(), r.to_value());
  return out;
}

List reships_shown(db::Connection& c, const Value& oid) {
  List reships;
  for (const auto& r : c.execute("SELECT order_id FROM orders WHERE reship_of = ? ORDER BY order_id", {oid}).fetchall())
    if (auto row = order_view(c, r[0].str())) reships.push_back(*row);
  return reships;
}

std::optional<Map> pack_facts(db::Connection& c, std::string_view order_id) {
  auto found = order_view(c, order_id);
  if (!found) return std::nullopt;
  const Value order = *found;
  const Value oid = order.get("order_id");
  const Value cust_id = order.get("customer_id");
  Value customer;
  if (cust_id.truthy())
    if (auto r = customer_record(c, cust_id)) customer = *r;
  const List lines = order_lines_full(c, oid);
  // A set, so two lines packed from one lot ask for it once. Lines with no lot yet add nothing.
  std::set<std::string> lot_ids;
  for (const auto& line : lines)
    if (line.get("lot_id").truthy()) lot_ids.insert(line.get("lot_id").str());
  Value ruo_customer;
  if (cust_id.truthy())
    if (auto r = calc::customer_ruo(c, cust_id)) ruo_customer = *r;

  // The flag says whether the id before this one was our order. For a queue of A, B, C and order
  // B, the flag turns true at B and C is then taken. An order that is last in the queue, or not in
  // it, leaves next_order none.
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
  ctx.set("photos", Value(order_photos(c, oid)));
  ctx.set("reships", Value(reships_shown(c, oid)));
  // Worked out only when the customer has a row from customer_ruo and the warnings are switched
  // on; ruo_customer is passed on either way.
  ctx.set("ruo", !ruo_customer.is_none() && calc::ruo_warnings_on(c)
                     ? Value(calc::ruo_state(ruo_customer, calc::ruo_current_version(c)))
                     : Value());
  ctx.set("ruo_customer", ruo_customer);
  Value tracking;
  if (order.get("tracking_number").truthy() && customer.is_map() && customer.get("email").truthy())
    tracking = Value(shipping::tracking_email(c, order, customer, *_order_meta(c, oid.str())));
  ctx.set("tracking_email", tracking);
  ctx.set("email_ready", Value(mailer::is_ready(c)));
  ctx.set("next_order", next_order);
  return ctx;
}

}  // namespace kr::orders
