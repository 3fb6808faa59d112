// kr::lots, what the COA pages and the staged-certificate filing share:
// recording values read from a certificate on a lot and its COA summary,
// and the note about what a certificate shows to be wrong.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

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
// summary's reconciliation log (after a line break when it has text): `note`
// then the "Label = value" items joined by "; ". Commits. Returns the
// "Label = value" texts; with nothing chosen writes nothing and returns none.
std::vector<std::string> _write_coa_values(db::Connection& conn, const std::string& lot_id,
                                           const std::vector<ChosenValue>& chosen, const std::string& note);

// What a certificate shows to be wrong: whether a result failed, and the
// problems' texts joined by blanks.
struct CoaProblemNote {
  bool failed = false;
  std::string text;
};

// The note on the certificate's fields against the labelled mg, or none
// when all is well.
std::optional<CoaProblemNote> coa_problem_note(const Value& fields, std::optional<double> labeled_mg);

}  // namespace kr::lots
