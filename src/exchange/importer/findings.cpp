/*
 * Reads the stored findings back in display order with a tally by severity, and runs an import on
 * a connection the caller gives or on one opened for the call. The tally is made from the fetched
 * rows, so both come from the same read.
 */
#include "exchange/importer/findings.h"

#include "upgrade/upgrade.h"

namespace kr::importer {

StoredFindings stored_findings(db::Connection& conn) {
  StoredFindings out;
  out.rows = conn.execute(
                     "SELECT run_at, scope, entity, field, workbook, app, delta, severity, detail "
                     "FROM import_reconciliation ORDER BY CASE severity WHEN 'error' THEN 0 WHEN 'warn' THEN 1 "
                     "WHEN 'info' THEN 2 ELSE 3 END, scope COLLATE BINARY, entity COLLATE BINARY, "
                     "field COLLATE BINARY, id")
                 .fetchall();
  out.counts = {{"error", 0}, {"warn", 0}, {"info", 0}, {"ok", 0}};
  for (const auto& row : out.rows) {
    const Value sev = row["severity"];
    // A row with any other severity, or a null one, stays in the rows but adds to no count.
    for (auto& [name, n] : out.counts)
      if (sev.is_text() && sev.str() == name) ++n;
  }
  return out;
}

Summary run_import(const std::filesystem::path& xlsx_path, db::Connection* conn,
                   const std::optional<std::string>& source_name) {
  // Declared before the importer so that a connection opened here outlives it.
  std::unique_ptr<db::Connection> own;
  if (!conn) {
    own = upgrade::init_db();
    conn = own.get();
  }
  Importer imp(xlsx_path, *conn, source_name);
  return imp.run(false);
}

}  // namespace kr::importer
