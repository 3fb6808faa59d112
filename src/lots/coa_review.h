// kr::lots, reviewing a stored COA against its lot and applying what the
// operator confirmed: the proposals beside the lot's current values, the
// certificate's own problems, a warning when the certificate reads as
// another batch, and the apply's writes in their committed stages (the
// values with the document's lab report, the roll-up, the movement log,
// the quarantine release).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/viewer.h"
#include "coa/reader.h"
#include "core/value.h"
#include "lots/coa_values.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The example a refused lab link is told to look like.
inline constexpr const char* VERIFY_EXAMPLE = "https://lab.example.com/verify/ABC123";

// A lab verify link typed by a person: (none, none) for blank text; (the
// link, none) when db::web_link takes it ("https://" put in front when no
// scheme was typed); else (none, the problem, ending in VERIFY_EXAMPLE).
std::pair<std::optional<std::string>, std::optional<std::string>> clean_link(const Value& text);

// The review page's values for document `doc` (its coa_files row) read as
// `reading`: doc, lot (v_lot), result, proposals (field-map order), info,
// lot_warning and issues. A scanned lab lot number that is the lot's own
// but for a scan look-alike is shown as the lot's, with the scan noted in
// its evidence. None when the document's lot no longer exists. Reads only.
std::optional<Map> coa_review_facts(db::Connection& conn, const Map& doc, coa::ReadResult reading);

// The ticked rows of a posted review form, typed for their columns, in
// field-map order, and the refusal of each ticked value that can't be
// applied ("Not applied: ..."), in the same order. `form` maps apply_<key>
// (ticked when not empty) and value_<key>; `strength` is the lot's
// labelled mg per vial. A ticked row with a blank value is left out
// without a message. Reads nothing.
struct ChosenFromForm {
  std::vector<ChosenValue> chosen;
  std::vector<std::string> refusals;
};
ChosenFromForm chosen_from_review(const Map& form, std::optional<double> strength);

// The lot's labelled mg per vial (v_lot's strength); none for a lot that
// doesn't exist or has none.
std::optional<double> lot_strength(db::Connection& conn, const std::string& lot_id);

// What an apply came to: the "Label = value" items written, the release
// last ("released from quarantine").
struct CoaApplied {
  std::vector<std::string> items;
  bool released = false;
};

// Applies `chosen` from document `doc` (its coa_files row; its lot must
// exist) to its lot: the values with the document's lab report and the
// reconciliation line, committed together; then, when anything was
// written, the roll-up of the lot's reports (committed when it set
// anything); then the whole movement log rebuilt; then the quarantine
// release, with a second rebuild when it released. The last three run
// also when nothing was chosen. A value its column refuses raises
// db::BadValue before the first commit.
CoaApplied apply_coa_values(db::Connection& conn, const Map& doc, const std::vector<ChosenValue>& chosen,
                            const access::Viewer& by);

}  // namespace kr::lots
