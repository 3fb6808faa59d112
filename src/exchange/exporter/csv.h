// The CSV exports: one export source as a CSV file, and every source at
// once as a zip of CSV files with a read-me.
//
// Each file starts with the research-use notice as its one quoted field,
// then the header and the rows; commas, double quotes only where needed,
// CR LF after every line, UTF-8 without a byte-order mark, and every text
// that a spreadsheet would run as a formula written with a leading "'".
#pragma once

#include <string>
#include <string_view>

#include "db/connection.h"

namespace kr::exporter {

// The CSV of `source` (one of export_sources(), else ExportError) read from
// `conn` as it is now: reals rounded to 6 places and written in their
// shortest form (25.0, 1e-06), integers and text as they are, a blob as
// b'...', null as an empty field.
std::string table_csv(db::Connection& conn, std::string_view source);

// The zip entry of a sheet title: spaces as "_", brackets dropped, "&" as
// "and", then ".csv".
std::string csv_entry_name(std::string_view title);

// The zip's bytes, read from one copy of `conn` taken now (closed on every
// path): a CSV per export table in order, the findings of the workbook
// import only when there are any, and README.txt last. Every entry
// deflated.
std::string all_csv_zip(db::Connection& conn);

}  // namespace kr::exporter
