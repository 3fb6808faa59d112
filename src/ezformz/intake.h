// Bringing one EZFormz order in: what becomes of it this time (an order
// here, waiting under Needs a look with a reason, or skipped), stored on its
// ezformz_orders row whatever the outcome. Nothing here commits.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "db/connection.h"
#include "exchange/forms/picks.h"
#include "ezformz/call.h"
#include "ezformz/submission.h"
#include "ezformz/tally.h"

namespace kr::ezformz {

// What a pass over many orders reads once instead of per order: the
// account's time zone and the stored form kinds, and the forms as last
// seen (built on first use, for callers that pass no forms). One-off calls
// leave it out; the results are the same either way.
struct Pass {
  explicit Pass(db::Connection& conn) : here(Here::read(conn)) {}
  Here here;
  std::optional<Forms> seen;
  // `forms` when given, else the forms as last seen, read once.
  const Forms& forms_or_seen(db::Connection& conn, const Forms* forms);
};

// The order's own picks (line key to SKU and kit flag) as the bring-in
// takes them; an entry that isn't [SKU, kit] with a SKU is passed over.
std::map<std::string, forms::Pick> _order_picks(db::Connection& conn, const std::string& ez_id);

// One try's answer: "imported" (the order made now), "waiting" (why),
// "skipped" (why), "done" (the order an export file made earlier) or
// "deleted" (why: it was brought in before and deleted here since).
struct TryResult {
  std::string state;
  std::optional<std::string> order_id;
  std::optional<std::string> why;
  bool operator==(const TryResult&) const = default;
};

// Settles the order once: the ledger first (adopted or deleted), then
// cancelled there, an unknown status, unpaid open orders held back (only
// when open_in is stored false), an unreadable date that was sent, no stock
// entered yet for a line that takes stock, and else the form-order
// bring-in with the order's own picks and look-alike approval. Every
// outcome is stored through _keep. `history` changes no outcome; `out` is
// handed only to the payment rule of an adopted order. Catches nothing.
//
// The caller holds the write lock (db::_write_lock) from before the ledger
// is read until it commits, as every caller of the bring-in must, so that
// two writers never number the same order.
TryResult _try(db::Connection& conn, const Json& o, const Forms* forms, bool history = false, Tally* out = nullptr,
               Pass* pass = nullptr);

}  // namespace kr::ezformz
