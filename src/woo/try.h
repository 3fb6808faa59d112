// kr::woo, trying a store order: bringing it in and keeping the outcome on
// its record, and trying a kept store order again. Nothing here commits.
#pragma once

#include <optional>
#include <string>

#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

struct TryResult {
  enum class State { Imported, Waiting };
  State state = State::Waiting;
  std::optional<std::string> order_id;  // the order made, when imported
  std::string note;                     // the bring-in's note, or why it waits
};

// Brings store order `w` in (`history`: the past-order way) and keeps the
// outcome on its record: "imported" with the order, its note and whether it
// came in as a past order, or "waiting" with the refusal's text. A refusal
// takes back everything the attempt wrote before the record is kept
// waiting, so a later try can never make a second order. An order (not a
// past one) the store had refunded is flagged for a look; its one-order
// product choices are forgotten once it is in. Any error but a refusal
// passes to the caller, the attempt's writes taken back. The caller
// commits.
TryResult try_order(db::Connection& conn, const Json& w, bool history = false);

// Tries the kept copy of store order `woo_id` of the current store again;
// none, changing nothing, for no record or one already imported. It comes
// in as a past order when the store had finished it both when this system
// first saw it (or that isn't known) and now; an order the store finished
// while it waited here comes in open, marked for its tracking to be read
// from the store. A kept copy that isn't a JSON record throws kr::Error.
// The caller commits.
std::optional<TryResult> retry(db::Connection& conn, const Json& woo_id);

}  // namespace kr::woo
