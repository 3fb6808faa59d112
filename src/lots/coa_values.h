// kr::lots, what the COA pages and the staged-certificate filing share:
// recording values read from a certificate on a lot, its COA summary and
// the document's own lab report.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/viewer.h"
#include "coa/reader.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// A FIELD_MAP row and the value chosen for it (as its column stores it).
using ChosenValue = std::pair<const coa::FieldSpec*, Value>;

// Writes each chosen value to the lot's column and to the lot's COA summary
// (made with flag_status "Clean" when missing), and appends one line to the
// summary's reconciliation log (after one line feed when it has text):
// `note` then the "Label = value" items joined by "; ". With `reviewed` the
// summary's review date becomes today; with `doc_id` the values are also kept
// as that document's lab report (_report_from_document, recorded as made by
// `by`). Commits, and so also commits whatever the caller left uncommitted
// on `conn`. Returns the "Label = value" texts; with nothing chosen writes
// and commits nothing and returns none. A value its column refuses raises
// db::BadValue before the commit.
std::vector<std::string> _write_coa_values(db::Connection& conn, const std::string& lot_id,
                                           const std::vector<ChosenValue>& chosen, const std::string& note,
                                           bool reviewed = false, std::optional<int64_t> doc_id = std::nullopt,
                                           const access::Viewer& by = {});

// Keeps the chosen values as the lab report of document `doc_id` on the lot:
// one report per (lot, document), made on the first reading that holds a
// report column and updated in place afterwards (only the columns this
// reading holds change; who made it, when, and whether it is a retest stay).
// Values go under their report column (the COA date as test_date, the lab's
// lot number as batch) only where that is a writable report column; the
// tested mg is also kept as mass_values, and `tests` names the groups the
// reading has values for. Does nothing without a document or without a kept
// value. Does not commit.
void _report_from_document(db::Connection& conn, const std::string& lot_id, std::optional<int64_t> doc_id,
                           const std::vector<ChosenValue>& chosen, const access::Viewer& by = {});

}  // namespace kr::lots
