// kr::shipping, what the Shipping page, the packing slips and the order's
// shipping form read and write of the orders.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

// The orders sent on `since` (a day, YYYY-MM-DD) or later (v_order rows),
// newest first.
std::vector<db::Row> sent_since(db::Connection& conn, const std::string& since);
// The orders with a claim with the carrier (v_order rows): open claims
// first, then by when the claim was paid, else sent, else ordered, newest
// first.
std::vector<db::Row> claim_orders(db::Connection& conn);
// The newest order that has a line (for a preview of the slips), or none.
std::optional<std::string> newest_order_with_lines(db::Connection& conn);
// Every lot's expiry date, by lot id.
std::map<std::string, Value> lot_expiry(db::Connection& conn);

// The order's order_id, order_date, status and ship_date, or none for an
// unknown order.
std::optional<Value> ship_fields(db::Connection& conn, std::string_view order_id);
// Writes the shipping form's checked fields (carrier, tracking number, date
// sent, postage, the claim) on the order. Does not commit.
void save_ship_fields(db::Connection& conn, const std::string& order_id, const Map& data);

}  // namespace kr::shipping
