// kr::lots, what the COA pages and the held-COA filing share: recording
// values read from a certificate on a lot and its COA summary, and the note
// about what a certificate shows to be wrong.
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
namespace kr::web {
class Request;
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

// When the certificate's fields show a problem, flashes one safe-HTML note
// linking to the document's review page: red ("error") when a result
// failed, else amber ("warn"). Nothing when all is well.
void _flash_coa_problems(web::Request& req, const Value& fields, std::optional<double> labeled_mg, int64_t doc_id);

}  // namespace kr::lots
