// kr::lots, what opening stock does once its lots are made: every open order
// line still waiting for a lot gets one.
#pragma once

#include <cstdint>

namespace kr::db {
class Connection;
}

namespace kr::lots {

// Gives each waiting line (no lot, order Pending and not shipped, a SKU, no
// sales person), oldest order first, then order id and line place, the lots
// the owner's lot choice picks for it under its order's store, and only what
// those lots have free: a line that spans lots keeps its first and gets a
// copy per further lot, and the part no lot covers keeps waiting on one more
// copy (copies are numbered after the order's last line and carry only its
// product and price fields). A line no lot can give anything keeps waiting
// whole. Each line sees the earlier lines' changes, so no lot goes below zero.
// Runs with the closed-books guard let through; returns the lines given a
// lot. The caller commits.
int64_t _give_waiting_lines(db::Connection& conn);

}  // namespace kr::lots
