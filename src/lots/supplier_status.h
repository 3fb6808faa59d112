// kr::lots, after a supplier order's deliveries: following up a damaged or
// short claim, and the order's status actions (complete, cancel, reopen,
// delete). None takes a lock or commits but the delete, which commits its
// removal; the caller commits the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The supplier_claims row with that id, or none.
std::optional<Map> supplier_claim(db::Connection& conn, int64_t cid);

// Saves a claim's follow-up as typed: `status` (one of the claim statuses,
// chosen by the caller), the amount back to the cent
// (blank clears it), the note trimmed and cut to 300 characters (blank
// clears it); resolved_at stamped the first time the claim leaves "Open",
// kept while it stays settled, cleared when it goes back. Returns the
// status saved. Throws LotError, writing nothing, for an amount back that
// isn't a finite number of 0 or more.
std::string save_claim(db::Connection& conn, const Map& claim, const std::string& status,
                       const std::string& amount_back, const std::string& note);

// What a status action did: not allowed (the caller answers 400), refused
// with a reason (nothing changed), or done with its messages (text,
// category) in order; `deleted` when the order is gone.
struct SupplierStatusChange {
  bool allowed = true;
  std::optional<std::string> refused;
  std::vector<std::pair<std::string, std::string>> notes;
  bool deleted = false;
};

// Runs `action` on `order` (a v_supplier_order row): "complete" (Placed:
// closed short), "cancel" (Draft or Placed with nothing in), "reopen"
// (Received or Cancelled: back to Placed, or Draft without an order date;
// its untouched open short claims removed), "delete" (Draft or Cancelled
// with nothing in: the order, its lines and its claims, committed).
// Anything else, or an action the status doesn't take, is not allowed.
SupplierStatusChange change_supplier_status(db::Connection& conn, const Map& order, const std::string& action,
                                            const std::optional<std::string>& who);

}  // namespace kr::lots
