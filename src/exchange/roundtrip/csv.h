// A set of CSV files read as an upload: one file per tab, found from the tab
// picked or from the file's name, each file's records handed to _read_rows
// like a workbook's tab. CSV files never carry a downloaded copy or a mark,
// so every cell in them counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/roundtrip/rows.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

// The most records (the header included) read from one file.
inline constexpr size_t MAX_CSV_RECORDS = MAX_SHEET_ROWS;

struct CsvFile {
  std::string name;
  std::string bytes;
  std::optional<std::string> tab;  // picked on the page
};

// The text of a file's bytes: strict UTF-8 with a leading byte-order mark
// dropped, else Windows-1252 with U+FFFD for the bytes it leaves undefined.
std::string csv_text(std::string_view bytes);

// One CSV cell: trimmed text or nothing. An apostrophe the app's own CSV
// writing put before a formula-like text is dropped; other apostrophes stay.
Cell _csv_cell(std::string_view text);

// The tab a file name stands for (its stem against the table names, the
// labels and the aliases; the longest fitting name, then the first), or
// nothing.
std::optional<std::string> table_for_csv(std::string_view filename);

// (upload data, notes) of the files in upload order. A record the CSV form
// can't take (a field over 131,072 bytes) throws sheet::CsvError; a file
// over MAX_CSV_RECORDS records throws Error. Either ends the whole read.
std::pair<UploadData, Notes> read_csvs(const std::vector<CsvFile>& files);

}  // namespace kr::roundtrip
