// Recording a certificate's values on a lot, and its problem note.
#include "lots/coa_values.h"

#include "coa/problems.h"
#include "core/text.h"
#include "db/db.h"
#include "lots/proposals.h"

namespace kr::lots {

std::vector<std::string> _write_coa_values(db::Connection& conn, const std::string& lot_id,
                                           const std::vector<ChosenValue>& chosen, const std::string& note) {
  std::vector<std::string> items;
  if (chosen.empty()) return items;
  Map lot_cols, coa_cols;
  for (const auto& [row, value] : chosen) {
    if (row->lots_column) lot_cols.set(row->lots_column, value);
    if (row->coa_column) coa_cols.set(row->coa_column, value);
    items.push_back(std::string(row->label) + " = " + (value.is_none() ? std::string("None") : value.str()));
  }
  if (!lot_cols.empty()) db::update(conn, "lots", lot_cols, "lot_id", Value(lot_id));
  conn.execute(
      "INSERT INTO coa (lot_id, flag_status) SELECT ?, 'Clean' WHERE NOT EXISTS (SELECT 1 FROM coa WHERE "
      "lot_id = ?)",
      {Value(lot_id), Value(lot_id)});
  if (!coa_cols.empty()) db::update(conn, "coa", coa_cols, "lot_id", Value(lot_id));
  auto row = conn.execute("SELECT reconciliation_log FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  const std::string before = row && !(*row)[0].is_none() ? (*row)[0].str() : "";
  const std::string line = note + text::join(items, "; ");
  conn.execute("UPDATE coa SET reconciliation_log = ? WHERE lot_id = ?",
               {Value(before.empty() ? line : before + "\n" + line), Value(lot_id)});
  conn.commit();
  return items;
}

std::optional<CoaProblemNote> coa_problem_note(const Value& fields, std::optional<double> labeled_mg) {
  const auto found = coa::problems(field_record(fields), labeled_mg);
  if (found.empty()) return std::nullopt;
  CoaProblemNote note;
  std::vector<std::string> texts;
  for (const auto& p : found) {
    note.failed = note.failed || p.level == "bad";
    texts.push_back(p.text);
  }
  note.text = text::join(texts, " ");
  return note;
}

}  // namespace kr::lots
