// Statuses a lot takes by itself: Sold Out when its last vial goes (and
// Available again when stock comes back), Expired once its expiration date
// has passed. Each rule has an owner's switch in the meta store under its
// key (see AUTO_STATUS_RULES); only the exact text "0" switches it off.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/base/base.h"
#include "db/connection.h"

namespace kr::calc {

// One status a rule changed, with the reason people are told.
struct LotChange {
  std::string lot_id, old_status, new_status, reason;
  bool operator==(const LotChange&) const = default;
};

// Whether the rule under `key` is on: anything but exactly "0", or no row.
bool auto_status_on(db::Connection& conn, std::string_view key);

// Applies the sold-out, back-in-stock and expiry rules for `today_iso`
// (blank or none: today) and returns the changes in the order applied, at
// most one per lot. Commits when anything changed; otherwise leaves the
// caller's transaction alone. Database errors pass through uncommitted.
std::vector<LotChange> auto_lot_statuses(db::Connection& conn, const std::optional<std::string>& today_iso = {});
// Whether auto_lot_statuses would change any lot now. Only reads; outside a
// transaction it reads the kept lot figures when they are current.
bool lot_statuses_due(db::Connection& conn, const std::optional<std::string>& today_iso = {});

// The once-a-day check: under the database write lock, applies the rules,
// remakes the changed lots' movement rows and marks the day done (meta
// auto_status_day). nullopt when that day's check has already gone through;
// else the changes, possibly none. Commits. On a failure it rolls back what
// is not yet committed, leaves the day unmarked and raises again.
std::optional<std::vector<LotChange>> daily_lot_statuses(db::Connection& conn,
                                                         const std::optional<std::string>& today_iso = {});

// A condition to append to a WHERE clause that leaves out lots past their
// expiration date (a blank date never expires; today's date still sells),
// with today's day as its one parameter. Empty when the owner has switched
// automatic expiry off. `col` must be program text naming the date column.
Range past_expiry_sql(db::Connection& conn, const SqlFragment& col = "expiration_date");

}  // namespace kr::calc
