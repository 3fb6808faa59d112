// A payment made on EZFormz after the order came in here: recorded once as
// a payment on the order, or flagged, or left alone; never twice, never
// over a payment entered here, never when the kept copy was paid already,
// never on an order cancelled here. Nothing here commits.
#pragma once

#include <string_view>

#include "db/connection.h"
#include "exchange/forms/records.h"
#include "ezformz/call.h"
#include "ezformz/tally.h"

namespace kr::ezformz {

// Sets the row's paid_seen to now, only while it is null.
void _paid_seen(db::Connection& conn, std::string_view ez_id);

// Decides a payment seen on EZFormz for order `oid` here, the first rule
// that applies deciding: no order or a kept copy `before` that isn't an
// object; `before` already paid (paid_seen set); not paid now; paid_seen
// already set (flagged when no payment stands here); the order gone or
// paid here (paid_seen set); cancelled here, or nothing saying the payment
// was still to come (flagged); else the payment is recorded, dated the
// submission's paid_date, else the order's ship date, order date or today
// (written into `sub`). `out` gets the order in `flagged` (once) and
// `paid`.
void _paid_there(db::Connection& conn, std::string_view ez_id, std::string_view oid, const Json& before,
                 forms::Submission& sub, Tally* out = nullptr);

}  // namespace kr::ezformz
