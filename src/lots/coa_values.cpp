// Recording a certificate's values on a lot, its COA summary and its lab report.
#include "lots/coa_values.h"

#include <algorithm>

#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::lots {

namespace {

// A reading's field key as the report column it is kept under.
std::string report_column(const std::string& key) {
  // Other keys pass through unchanged, even ones the report has no column for; the caller filters
  // those out.
  if (key == "coa_date") return "test_date";
  if (key == "cdmo_lot_number") return "batch";
  return key;
}

// The report's test groups, in the order they are listed, with the columns
// that put a group on the list.
struct TestGroup {
  const char* name;
  // Any one of these columns is enough to list the group.
  std::vector<const char*> columns;
};
const std::vector<TestGroup>& TEST_GROUPS() {
  static const std::vector<TestGroup> groups{{"mass", {"tested_mg"}},
                                             {"purity", {"purity_pct"}},
                                             {"endotoxin", {"endotoxin_value", "endotoxin_result"}},
                                             {"identity", {"identity_result"}},
                                             {"sterility", {"sterility_result"}},
                                             {"heavy_metals", {"heavy_metals_value", "heavy_metals_result"}}};
  return groups;
}

}  // namespace

// Filters the values down to report columns, derives mass_values and tests from what is left, then
// updates the report of this lot and document or inserts a new one. The caller commits.
void _report_from_document(db::Connection& conn, const std::string& lot_id, std::optional<int64_t> doc_id,
                           const std::vector<ChosenValue>& chosen, const access::Viewer& by) {
  if (!doc_id) return;
  const auto& writable = db::writable_columns("coa_reports");
  Map kept;
  for (const auto& [row, value] : chosen) {
    const std::string col = report_column(row->key);
    // The check is made on the renamed column, so the lab's lot number is kept if `batch` is
    // writable, whatever its own key is.
    if (std::find(writable.begin(), writable.end(), col) != writable.end()) kept.set(col, value);
  }
  // Stored as text, and only when the reading brought no mass_values of its own.
  if (kept.contains("tested_mg") && !kept.contains("mass_values"))
    kept.set("mass_values", Value(kept.get("tested_mg").str()));
  std::vector<std::string> groups;
  for (const auto& g : TEST_GROUPS())
    for (const char* col : g.columns)
      if (kept.contains(col)) {
        groups.emplace_back(g.name);
        // Names a group once even when both its value and its result are present. A reading with
        // tested_mg and endotoxin_result gives "mass, endotoxin".
        break;
      }
  // Has to come before `tests` is set, since that would make the map non-empty and a report would
  // be written with no values.
  if (kept.empty()) return;
  // None when the reading holds, say, just a date and a batch. It is also part of an update, so
  // the list then describes the latest reading.
  kept.set("tests", groups.empty() ? Value() : Value(text::join(groups, ", ")));
  auto found =
      conn.execute("SELECT id FROM coa_reports WHERE lot_id = ? AND file_id = ?", {Value(lot_id), Value(*doc_id)})
          .fetchone();
  // Returns before the creation fields are added to the map, which is what leaves them untouched
  // on an existing report.
  if (found) {
    db::update(conn, "coa_reports", kept, "id", (*found)[0]);
    return;
  }
  auto doc = conn.execute("SELECT doc_type FROM coa_files WHERE id = ?", {Value(*doc_id)}).fetchone();
  // Only the exact text "Retest" counts; a document that isn't found or has no type is recorded as
  // not a retest.
  const bool retest = doc && (*doc)[0].is_string() && (*doc)[0].str() == "Retest";
  kept.set("lot_id", Value(lot_id));
  kept.set("file_id", Value(*doc_id));
  kept.set("created_at", Value(clock::now_iso()));
  kept.set("retest", Value(int64_t{retest ? 1 : 0}));
  const auto name = by.recorded_name();
  kept.set("created_by", name ? Value(*name) : Value());
  db::insert(conn, "coa_reports", kept);
}

// The report, the lot, the summary and its log line are all written before the single commit at
// the end, so they are stored together or not at all.
std::vector<std::string> _write_coa_values(db::Connection& conn, const std::string& lot_id,
                                           const std::vector<ChosenValue>& chosen, const std::string& note,
                                           bool reviewed, std::optional<int64_t> doc_id, const access::Viewer& by) {
  _report_from_document(conn, lot_id, doc_id, chosen, by);
  std::vector<std::string> items;
  Map lot_cols, coa_cols;
  for (const auto& [row, value] : chosen) {
    // A field can have both columns, and then the same value goes to the lot and to the summary.
    // It gets its log item either way.
    if (row->lots_column) lot_cols.set(row->lots_column, value);
    if (row->coa_column) coa_cols.set(row->coa_column, value);
    items.push_back(std::string(row->label) + " = " + value.str());
  }
  // Leaves before the commit, so with nothing chosen the caller's own pending writes stay pending.
  if (items.empty()) return items;
  if (!lot_cols.empty()) db::update(conn, "lots", lot_cols, "lot_id", Value(lot_id));
  // The summary row must exist before the updates below, which would otherwise match no row and
  // lose the log line and the values.
  if (!conn.execute("SELECT 1 FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    db::insert(conn, "coa", Map{{"lot_id", Value(lot_id)}, {"flag_status", Value("Clean")}});
  // A review date among the chosen values is kept; today only fills the gap.
  if (reviewed && !coa_cols.contains("review_date")) coa_cols.set("review_date", Value(clock::today()));
  auto row = conn.execute("SELECT reconciliation_log FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  const std::string before = row ? (*row)[0].text_or_empty() : "";
  const std::string line = note + text::join(items, "; ");
  // The whole log is written back with the new line at its end, so earlier lines survive, and an
  // empty log gets no leading line feed.
  conn.execute("UPDATE coa SET reconciliation_log = ? WHERE lot_id = ?",
               {Value(before.empty() ? line : before + "\n" + line), Value(lot_id)});
  if (!coa_cols.empty()) db::update(conn, "coa", coa_cols, "lot_id", Value(lot_id));
  conn.commit();
  return items;
}

}  // namespace kr::lots
