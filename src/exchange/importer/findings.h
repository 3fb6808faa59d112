// The stored findings of the latest import as the Reconciliation page and
// the dev tool show them, and the one call that imports a workbook.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "exchange/importer/run.h"

namespace kr::importer {

struct StoredFindings {
  // Every column of every import_reconciliation row: errors, then warnings,
  // then info, then any other severity ("ok" among them); equal severities
  // by scope, entity and field, compared byte by byte.
  std::vector<db::Row> rows;
  // "error", "warn", "info" and "ok" with their numbers of rows, 0 when none.
  std::vector<std::pair<std::string, int64_t>> counts;
};
// One statement. Reads only.
StoredFindings stored_findings(db::Connection& conn);

// Imports the workbook into `conn`, or into the data folder's database
// (made or brought up to date first) when none is given, without allowing
// the loss of records the workbook can't hold. The importer's refusals and
// errors pass on unchanged.
Summary run_import(const std::filesystem::path& xlsx_path, db::Connection* conn = nullptr,
                   const std::optional<std::string>& source_name = {});

}  // namespace kr::importer
