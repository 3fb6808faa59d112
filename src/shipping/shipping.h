// kr::shipping: sending orders out. The carrier rules (carriers.h), the
// readiness rule (ready.h), the batched reads (batch.h), the ship queue
// (queue.h), and here the "your order has shipped" email the order page
// offers to send.
#pragma once

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

// The shipped email for an order (a v_order row) and its customer (a
// customers row), in the words of `settings` (the order's customer-facing
// settings): {to, subject, body, mailto}, the mailto link carrying the
// subject and body. Reads nothing itself; `lines` is for the wording that
// lists what was sent (none: not listed).
Map tracking_email(db::Connection& conn, const Value& order, const Value& customer, const Map& settings,
                   const Value& lines = Value());

}  // namespace kr::shipping
