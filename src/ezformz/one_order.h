// The check's step for one EZFormz order read in full: a new or waiting
// order goes through intake, one already here is measured against its kept
// copy (changes flagged, a payment made there recorded) before the copy is
// replaced, and a skipped one stays skipped unless EZFormz has it again.
// Nothing here commits; the caller commits after each order.
#pragma once

#include "db/connection.h"
#include "ezformz/call.h"
#include "ezformz/intake.h"
#include "ezformz/submission.h"
#include "ezformz/tally.h"

namespace kr::ezformz {

// _one_order inside a db::books_unlocked scope, closed on every way out,
// so an order dated inside closed books still comes in. Errors reach the
// caller unchanged. The caller holds the write lock, as for _try.
void _one(db::Connection& conn, const Json& o, const Forms* forms, Tally& out, bool history = false,
          Pass* pass = nullptr);

// The dispatch on the row's state, with the outcome noted in `out`
// (imported, waiting, skipped, already; flagged at most once per order).
// A skipped row whose customer's details were removed stays skipped and is
// refreshed only, so those details never come back from a later reading.
void _one_order(db::Connection& conn, const Json& o, const Forms* forms, Tally& out, bool history = false,
                Pass* pass = nullptr);

}  // namespace kr::ezformz
