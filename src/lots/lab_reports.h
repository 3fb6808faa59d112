// kr::lots, a lot's lab reports typed by hand: the report form's values and
// problems, the report's document (chosen among the lot's, uploaded, or
// fetched from a link), and the save and delete, each followed by the
// roll-up of the lot's COA summary from its remaining reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "access/viewer.h"
#include "core/value.h"
#include "files/files.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The report form's values (every coa_reports column but lot_id, file_id,
// created_at and created_by, in the table's order) and its problems joined
// with "; " in the order date, link, mass, purity ("" when none).
// `strength` is the lot's labelled mg per vial. Reads nothing.
std::pair<Map, std::string> report_form_values(const Map& form, std::optional<double> strength);

// The report's document: an upload with a file name first, else the link
// in doc_url (fetched), else a file_id of decimal digits naming a document
// of this lot; (none, none) when none is chosen. A stored file whose bytes
// a document of the lot already has reuses that row (the new copy goes
// unless it is that row's own file); a new one gets its coa_files row
// (doc type "Retest" when the retest box is ticked, else "COA"). A refused
// upload or fetch gives (none, its problem). Never commits.
std::pair<std::optional<int64_t>, std::optional<std::string>> report_document(
    db::Connection& conn, const std::string& lot_id, const Map& form, const std::optional<files::Upload>& upload,
    const access::Viewer& by);

// The report page's values for the lot `typed` names and, with `report_id`,
// one of its reports: lot, report (none for a new one), docs, report_tests,
// coa_results and picked. None when there is no such lot, or the report is
// not one of the lot's.
std::optional<Map> lab_report_facts(db::Connection& conn, const std::string& typed, std::optional<int64_t> report_id);

struct ReportSaved {
  bool nothing_to_keep = false;  // nothing written
  bool rolled = false;           // the roll-up changed the lot's COA
  bool released = false;         // the lot left quarantine
};

// Saves `values` as a new report of lot `lot_id` (as stored; `report` none)
// or over the report `report` (its row): a new report takes `file_id`
// (none without a choice), an existing one only a chosen document. Refuses
// (nothing_to_keep, nothing written) a report with no tests, link,
// document or notes. Rolls the lot's COA up, commits, rebuilds the movement
// log and tries the quarantine release. A value its column refuses raises
// db::BadValue before the commit.
ReportSaved save_lab_report(db::Connection& conn, const std::string& lot_id, const Value& report, Map values,
                            std::optional<int64_t> file_id, const access::Viewer& by);

// Deletes the report (its document stays), rolls the lot's COA up from the
// reports left, commits and rebuilds the movement log. True when the lot
// has no report left.
bool delete_lab_report(db::Connection& conn, const std::string& lot_id, int64_t report_id);

}  // namespace kr::lots
