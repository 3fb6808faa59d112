// The movement log rebuilt from the records.
//
// Apart from the rows people type in (source "Manual"), the movements table
// is a projection of lots, order lines, QC entries, restocked returns and
// stock moves. Saves name what they touched and only those rows are made
// again; start-up, imports and the Rebuild button make the whole log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace kr::calc {

using Ids = std::vector<std::string>;

// Makes the generated rows (every source but "Manual") again from the
// records. With neither `orders` nor `lots` given, the whole log; otherwise
// only the rows of those orders (their sales and returns) and of those lots
// (every generated row on them). Ids compare without regard to letter case;
// empty ids are ignored; two empty lists change nothing but still commit.
// Hand-entered rows, and rows without a source, are never touched.
//
// Commits. A failing statement raises its database error with nothing of
// the run committed: the caller's rollback brings the old log back.
void regenerate_movements(db::Connection& conn, const std::optional<Ids>& orders = std::nullopt,
                          const std::optional<Ids>& lots = std::nullopt);

}  // namespace kr::calc
