// kr::shipping: sending orders out: whether an order may be marked sent,
// and the "your order has shipped" email the order page offers to send.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

// Why an order not sent yet can't be marked sent, or none: the first of
// cancelled, refunded, no products, lots not come in yet, a lot that can't
// be sold, and a line whose stock check is flagged. `order` needs order_id
// and status (pass the status about to be set). Reads only.
std::optional<std::string> _not_ready(db::Connection& conn, const Value& order);
// The reason with what to do about it appended, or unchanged when there is
// nothing to advise (a cancelled or refunded order).
std::string ready_advice(const std::string& reason);

// The shipped email for an order (a v_order row) and its customer (a
// customers row), in the words of `settings` (the order's customer-facing
// settings): {to, subject, body, mailto}, the mailto link carrying the
// subject and body. Reads nothing itself; `lines` is for the wording that
// lists what was sent (none: not listed).
Map tracking_email(db::Connection& conn, const Value& order, const Value& customer, const Map& settings,
                   const Value& lines = Value());

}  // namespace kr::shipping
