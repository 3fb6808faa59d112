#include "stores/stores.h"

namespace kr::stores {

List address_waiting(db::Connection&, const Value&) { return {}; }

std::optional<std::string> held_order(db::Connection& conn, std::string_view order_id) {
  if (auto own = conn.execute("SELECT s.id, p.name FROM own_sales s JOIN sales_people p ON p.id = s.sales_person_id "
                              "WHERE s.settlement_order_id = ? ORDER BY s.id LIMIT 1",
                              {Value(order_id)})
                     .fetchone()) {
    const std::string oid(order_id);
    return "Order " + oid + " is what " + (*own)[1].str() + " owes for the business's stock on their own sale " +
           (*own)[0].str() +
           ": its vials went to their customer, so it can't be cancelled, deleted or have its lines changed here, "
           "and a refund can give money back but not vials. It changes only from that sale: they take a line off "
           "it, or cancel it, on their Own sales page.";
  }
  if (auto move = conn.execute("SELECT p.name, m.to_lot FROM stock_moves m JOIN sales_people p "
                               "ON p.id = m.sales_person_id WHERE m.order_id = ? ORDER BY m.id LIMIT 1",
                               {Value(order_id)})
                      .fetchone()) {
    return "Stock moved to " + (*move)[0].str() + " up front can't come back this way: the vials on order " +
           std::string(order_id) + " are theirs now, in their lot " + (*move)[1].str() +
           ". The order can't be cancelled, deleted or have its lines changed, and a refund can give money back "
           "but not vials.";
  }
  return std::nullopt;
}

}  // namespace kr::stores
