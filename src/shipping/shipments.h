// Shipments files read back: the file a label service (or a carrier's site)
// gives after labels are bought, as CSV text in any of several encodings
// and separators or as an Excel workbook, turned into one header row and
// rows of text; and the guess of which column holds which field. Nothing
// here touches the database.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "calc/base/values.h"
#include "exchange/xlsx/xlsx.h"
#include "sheet/sheet.h"

namespace kr::shipping {

// A file over the row limit. (Refusals of the workbook guard and reader come
// as xlsx::Error, a record the CSV reader can't take as sheet::CsvError;
// all three carry a clause meant for the caller's sentence.)
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using xlsx::MAX_COLS;
using xlsx::MAX_ROWS;

// The readers of imported values, under the names the import uses.
using calc::_zip5;
using calc::parse_date;
using calc::parse_money;

struct Field {
  std::string_view key, label;
  std::vector<std::string_view> hints;  // lower case, best first
};
// The fields of a shipments file in the order they are detected: tracking,
// order, date, carrier, service, cost, name, zip, email, address.
const std::vector<Field>& FIELDS();
// Field key -> words that rule a header out for that field when its
// normalised form contains them anywhere.
const std::map<std::string, std::vector<std::string_view>, std::less<>>& _NOT_FOR();

// Field key -> 0-based column. Only found fields; no two share a column.
using Columns = std::map<std::string, int, std::less<>>;

struct Table {
  std::vector<std::string> headers;            // trimmed; the last one never empty
  std::vector<std::vector<std::string>> rows;  // each as wide as headers, trimmed
};

// The file `blob` called `filename` as a table. A name ending in .xlsx or
// .xlsm (any case) is a workbook: guarded (8 MB, 200,000 cells), its first
// worksheet read, at most MAX_COLS wide. Anything else is text: UTF-16 by
// its mark, else UTF-8, Windows-1252 or ISO-8859-1, its dialect guessed
// from the first 4,096 characters (comma when it can't be), at most
// MAX_ROWS + 1 records. Blank rows go; the first row left is the header.
// Throws ReadError, xlsx::Error or sheet::CsvError.
Table read_table(std::string_view filename, std::string_view blob);

// One workbook value (not empty) as text: a day or moment as its ISO day,
// a whole float without point or exponent, another float as the shortest
// text that reads back the same, anything else as its text.
std::string _cell(const sheet::Cell& v);
// A header as the hints are written: trimmed, lower case, each run of
// underscores one space, each run of white space one space.
std::string _norm(std::string_view h);
// The guess of the fields' columns from the headers. Never fails.
Columns detect_columns(const std::vector<std::string>& headers);

}  // namespace kr::shipping
