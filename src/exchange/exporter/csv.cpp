/*
 * Turns an export source into CSV text, and packs the CSVs of all export tables into one zip held
 * in memory. The single-table export reads the connection it is given, while the zip runs the same
 * function against a snapshot, so its tables agree with each other. Values are converted cell by
 * cell, then written through the formula guard.
 */
#include "exchange/exporter/csv.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/archive/zip_writer.h"
#include "exchange/exporter/fetch.h"
#include "exchange/exporter/looks.h"
#include "exchange/exporter/prefix.h"
#include "exchange/exporter/snapshot.h"
#include "sheet/sheet.h"
#include "vocab/vocab.h"

namespace kr::exporter {

namespace {

// The blob test comes first because it is the row, not the value, that tells a blob from text. A
// real such as 0.1234567 is written as 0.123457.
sheet::Cell cell(const Row& row, size_t i) {
  const Value& v = row[i];
  if (row.is_blob(i)) return text::bytes_repr(v.text());
  if (v.is_real()) return num::round(v.as_real(), 6);
  return sheet::cell_of(v);
}

std::string write_zip(db::Connection& copy) {
  archive::MemorySink sink;
  archive::ZipWriter zip(sink);
  const std::time_t now = std::chrono::system_clock::to_time_t(clock::now());
  for (const auto& [title, source] : vocab::EXPORT_TABLES)
    zip.add_bytes(csv_entry_name(title), table_csv(copy, source), now);
  // Asks for one row only, since it just matters whether there are any.
  if (copy.execute("SELECT 1 FROM import_reconciliation LIMIT 1").fetchone())
    zip.add_bytes("Import_Reconciliation.csv", table_csv(copy, "import_reconciliation"), now);
  std::string readme;
  const std::string lines[] = {
      company(copy) + " — full dataset export",
      clock::now_iso(),
      "",
      std::string(RUO_NOTICE),
      "",
      "Derived columns in these files were computed at export time from stored",
      "fields. They are not stored values and cannot drift from their inputs.",
  };
  for (const auto& l : lines) readme += l + "\r\n";
  zip.add_bytes("README.txt", readme, now);
  // Must come before the bytes are taken, as it writes the central directory.
  zip.finish();
  return std::move(sink).take();
}

}  // namespace

std::string table_csv(db::Connection& conn, std::string_view source) {
  const Fetched t = _fetch(conn, source);
  std::ostringstream out;
  sheet::CsvWriter w(out);
  sheet::SafeCsv safe(w);
  safe.writerow({"# " + std::string(RUO_NOTICE)});
  safe.writerow(std::vector<sheet::Cell>(t.columns.begin(), t.columns.end()));
  std::vector<sheet::Cell> line;
  for (const Row& r : t.rows) {
    // The same vector serves every row, so it has to be emptied first or the cells of earlier rows
    // would be repeated.
    line.clear();
    for (size_t i = 0; i < r.size(); ++i) line.push_back(cell(r, i));
    safe.writerow(line);
  }
  return std::move(out).str();
}

// "Lots & Tests (all)" becomes "Lots_and_Tests_all.csv".
std::string csv_entry_name(std::string_view title) {
  std::string out;
  for (const char ch : title) {
    if (ch == ' ')
      out += '_';
    else if (ch == '&')
      out += "and";
    else if (ch != '(' && ch != ')')
      out += ch;
  }
  return out + ".csv";
}

std::string all_csv_zip(db::Connection& conn) { return with_snapshot(conn, write_zip); }

}  // namespace kr::exporter
