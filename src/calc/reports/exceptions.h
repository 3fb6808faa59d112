// The exceptions: 22 lists ("buckets") of records that block work or need a
// look, each under a fixed key in a fixed order, every key always present.
// The 19 keys of ACTIONABLE_EXCEPTIONS make the header badge; the other
// three (short_lines_historical, zero_priced_lines,
// lots_without_coa_document) are for review only. Everything here reads.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

using Bucket = std::vector<db::Row>;
// The buckets in their fixed order.
using Exceptions = std::vector<std::pair<std::string, Bucket>>;

// The bucket of a key; throws kr::Error for a key that is not there.
const Bucket& bucket(const Exceptions& ex, std::string_view key);

// With the kept figures current, a statement giving the ids of the lines
// any line bucket (or the badge's line counts) can take, and some more:
// lines without a lot or SKU, on another product's lot, without a price,
// or on an oversold lot (the short lines). A lot's state stops only unsent
// orders' lines, which no line bucket lists. Empty otherwise.
std::string _kept_exception_lines(db::Connection& conn);

// Every bucket. v_lot and v_order_line_full are each read whole once and
// nine buckets are filtered from them in memory; the rest are queries or
// lists of their own.
Exceptions exceptions(db::Connection& conn);

// The rows that pass `keep`, in their order; then, with a sort key, sorted
// by it (largest first with `reverse`), rows with equal keys staying in
// their input order either way.
template <class Keep>
Bucket pick(const Bucket& rows, Keep keep) {
  Bucket out;
  for (const auto& r : rows)
    if (keep(r)) out.push_back(r);
  return out;
}
template <class Keep, class Key>
Bucket pick(const Bucket& rows, Keep keep, Key sort_key, bool reverse = false) {
  Bucket out = pick(rows, keep);
  std::stable_sort(out.begin(), out.end(), [&](const db::Row& a, const db::Row& b) {
    return reverse ? sort_key(b) < sort_key(a) : sort_key(a) < sort_key(b);
  });
  return out;
}

// Lots still in play (not On Order, Disposed or Recalled; for sale) with no
// stored "COA" or "Retest" document: their v_lot rows plus coa_reference
// (the lot's coa.coa_file, "" when none), most valuable first.
Bucket lots_without_coa_document(db::Connection& conn);

}  // namespace kr::calc
