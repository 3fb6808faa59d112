// Records the money reports can place in no month (no date, or a date
// column holding something that is not a day), the custom COAs still
// missing after WAIT_DAYS, and the exceptions badge: the 19 actionable
// buckets counted in SQL without building their lists. Everything reads.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

// The undated-records query for the lot-pick method now chosen: UNDATED_SQL
// with the lots undated_lots already lists left out, then BAD_DATE_SQL.
// Columns kind, record_id, label, page, field.
SqlFragment _undated_sql(db::Connection& conn);

// Those records ordered by kind, then record id (both as text).
std::vector<db::Row> records_without_date(db::Connection& conn);

// The custom COA lines still waiting WAIT_DAYS days after their order,
// oldest order first. Never fails: an error reading them gives an empty
// list and a warning in the log.
std::vector<db::Row> _custom_coa_late(db::Connection& conn);

// The header badge: the number of records in the 19 actionable buckets,
// counted by the lists' own rules. v_lot is read once for four buckets,
// v_order_line_full once for three and v_order once for two; the blocked
// look-alike comparison runs only while some customer is blocked.
int64_t exception_count(db::Connection& conn);

// The buckets the badge's steps count, in step order: each key of
// ACTIONABLE_EXCEPTIONS exactly once.
std::vector<std::string_view> _badge_keys();

}  // namespace kr::calc
