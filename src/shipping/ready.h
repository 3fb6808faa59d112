// Readiness to ship: the one rule that decides whether an order not sent
// yet may be marked sent (the shipping form, the order header's save and
// the shipments import all ask it), and the advice shown with a refusal.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

// The first reason the order can't be marked sent, one sentence beginning
// with its id, or none when it may go. `order` needs order_id and status
// (a caller about to change the status passes the new one). In order: a
// cancelled or refunded order, no product to send, lots not in yet, a lot
// that can't be sold, a flagged stock check. Reasons that speak of vials use
// the business's count word. Only reads.
std::optional<std::string> _not_ready(db::Connection& conn, const Value& order);

// The reason followed by what to do about it, or the reason unchanged when
// there is no advice (a cancelled or refunded order).
std::string ready_advice(const std::string& reason);

}  // namespace kr::shipping
