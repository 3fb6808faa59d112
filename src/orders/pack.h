// kr::orders, "Pick & Check": what the page for packing and sending one
// order shows.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// Lot id -> what the packer checks of it: expiry, storage and its
// temperature (else the product's), and the COA flag and document count of
// the lot or, for a split lot, of its parent. One query for all of them.
Map lot_records(db::Connection& conn, const std::set<std::string>& lot_ids);

// The pack page's values for the order: order, customer, lines, lots (as
// lot_records), store_address, photos, reships, ruo, ruo_customer,
// tracking_email, email_ready and next_order (the ship queue's order after
// this one, or none). None for an unknown order.
std::optional<Map> pack_facts(db::Connection& conn, std::string_view order_id);

// The orders that reship this one (their v_order rows), by number; each is
// read by its own key, so the view works out only its figures.
List reships_shown(db::Connection& conn, const Value& order_id);

}  // namespace kr::orders
