// Shipments matching: which order each row of a shipments file belongs to
// and what importing it would do, without writing anything; and the write
// of the rows whose status says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "shipping/shipments.h"

namespace kr::shipping {

// The most days an order still waiting may precede a label matched to it
// by email or name.
inline constexpr int LABEL_WINDOW = 90;
// The most days between an order's date sent and a label's date for the
// label to belong to it.
inline constexpr int SENT_WITHIN = 2;

// What one row of the file would do. `status` is one of "new", "overwrite",
// "postage", "same", "conflict", "not-ready", "duplicate", "no-tracking",
// "check", "ambiguous", "unmatched", "open-store"; `order` and `matched_by`
// are set for the first seven only.
struct MatchResult {
  int row = 0;                                       // the file's row number: the first data row is 2
  std::string tracking;                              // the cell trimmed, otherwise as in the file
  std::string order_ref, name, zip, email, address;  // trimmed
  std::optional<std::string> carrier, date;
  std::optional<double> cost;  // none when no cost column is mapped
  std::optional<std::string> order;
  std::string matched_by;  // "order number", "store order number", "tracking number", "name and ZIP", "email", "name"
  std::string status, note;
  // The result as a map under the names above (none for what is absent).
  Value to_value() const;
};

// The result of each row of `rows` (data rows, header excluded), in order.
// Reads every order once, the active stores, the store and EZFormz order
// numbers (a missing table counting as empty) and then, per row about to
// be "new" or "overwrite" on an order not sent, the readiness rule; writes
// nothing. `overwrite`: an order holding another tracking number may have
// it replaced.
std::vector<MatchResult> match_rows(db::Connection& conn, const std::vector<std::vector<std::string>>& rows,
                                    const Columns& cols, bool overwrite = false);

// Writes the "new", "overwrite" and "postage" results (tracking number,
// carrier, date sent where the order has none, postage) and answers the
// ids written to, in result order. Does not commit.
std::vector<std::string> apply_rows(db::Connection& conn, const std::vector<MatchResult>& results);

}  // namespace kr::shipping
