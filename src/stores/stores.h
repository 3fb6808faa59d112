// kr::stores: the store connections and sales people, as far as the order
// pages ask of them so far.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// Days a store's differing ship-to details stay on offer.
inline constexpr int ADDRESS_WAITING_DAYS = 30;

// The connected store's ship-to details for this customer that differ from
// the ones kept here and arrived within ADDRESS_WAITING_DAYS, one entry per
// field. Empty without a customer id; empty until the stores send customer
// details.
List address_waiting(db::Connection& conn, const Value& customer_id);

// Why the order holds a sales person's stock and so can't be cancelled,
// deleted or have its lines changed, or none: the settlement order of a
// sales person's own sale, or the order through which stock went to a
// sales person up front.
std::optional<std::string> held_order(db::Connection& conn, std::string_view order_id);

}  // namespace kr::stores
