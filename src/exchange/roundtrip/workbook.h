// Reading an edited workbook back: the file is checked before it is parsed,
// no tab is read wider or longer than a real workbook gets whatever the file
// claims, and each tab is handed with its very hidden copy to _read_rows.
#pragma once

#include <filesystem>
#include <utility>

#include "exchange/roundtrip/rows.h"
#include "exchange/xlsx/xlsx.h"

namespace kr::roundtrip {

// (upload data, notes) of the workbook at `path`. Throws xlsx::Error when
// the size check refuses it or it can't be read, and Error("a tab has more
// than 200,000 rows") for a tab past MAX_SHEET_ROWS.
std::pair<UploadData, Notes> read_workbook(const std::filesystem::path& path);

// The rows of worksheet `index` as the file stores them, each cut to
// MAX_SHEET_COLS cells; rows the file skips are not made. Formulas saved
// without a result go into `leave_out`. Throws Error past MAX_SHEET_ROWS
// rows, counting the rows skipped.
RawRows _bounded(const xlsx::Workbook& wb, size_t index, LeaveOut* leave_out = nullptr);

}  // namespace kr::roundtrip
