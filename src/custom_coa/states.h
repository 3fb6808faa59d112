// kr::custom_coa: where each custom-COA order line stands. A line is
// "waiting" for its certificate, "handled" when marked as dealt with
// outside the app, "on file" once a file is on it and "sent" once a file on
// it went out; a file counts for a line only when it was made for the
// order's present customer. None of these commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::custom_coa {

// Line id (as text) to its state, for every line of the order bought with
// a custom COA: "sent" when a file on it was sent, else "on file" when a
// file is on it, else "handled" when marked, else "waiting".
Map line_status(db::Connection& conn, const Value& order_id);

// The order of order line `line_id`, or none when there is no such line
// (or, with `custom_only`, when it wasn't bought with a custom COA).
std::optional<Value> line_order(db::Connection& conn, int64_t line_id, bool custom_only);

// Marks each listed line bought with a custom COA handled (now, by `who`,
// or "marked by hand" without a name), or clears the mark; other lines are
// left as they are.
void set_handled(db::Connection& conn, const std::vector<int64_t>& line_ids, bool on,
                 const std::optional<std::string>& who = std::nullopt);

// Lines marked handled that have no file on them (cancelled orders
// included), the most recently handled first: line_id, order_id,
// coa_client, coa_handled_at, coa_handled_by, order_date, customer_id,
// customer_name.
std::vector<db::Row> handled_lines(db::Connection& conn);

// Ticks the record as sent outside the app (now, "marked complete by
// <who>", or "marked complete" without a name), or clears whatever stamp it
// has, an email's included.
void set_sent(db::Connection& conn, int64_t fid, bool on, const std::optional<std::string>& who = std::nullopt);

}  // namespace kr::custom_coa
