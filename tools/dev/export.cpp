// kestrum-dev export: the export downloads of the data folder in
// KR_DATA_DIR, built as the download pages build them, under a clock fixed
// at 2026-01-01 12:00 local time so that names and read-mes repeat.
//
//   export csv SOURCE OUT       one export source as CSV
//   export csv-zip OUT          every table as CSV in one zip
//   export coa-zip OUT          the stored COA documents
//   export receipts-zip OUT [q=… year=… type=… lot=… expense=… link=…]
//                               the receipts the receipts list's filters choose
//   export xlsx OUT             the full export workbook
//
// Each writes OUT and prints as JSON what the download reports: {"name"}
// and, for the archives, {"count", "missing": [stored names]}; for the
// workbook {"sheets": [names in order], "formats": formats the writer made}.
// The editable workbook and its template are `roundtrip export`. An error
// prints its text and exits 1; wrong arguments exit 2.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/error.h"
#include "db/db.h"
#include "dev.h"
#include "exchange/exporter/archives.h"
#include "exchange/exporter/csv.h"
#include "exchange/exporter/fetch.h"
#include "exchange/exporter/prefix.h"
#include "exchange/exporter/stamp.h"
#include "exchange/exporter/workbook.h"
#include "receipts/receipts.h"
#include "wording/wording.h"

namespace export_verbs {

namespace {

namespace exporter = kr::exporter;
using nlohmann::ordered_json;

void write_out(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw kr::Error("Couldn't write " + path);
}

ordered_json missing_of(const kr::List& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& r : rows) out.push_back(r.as_map().get("stored_name").text_or_empty());
  return out;
}

int export_cmd(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  kr::clock::Pin pin(kr::clock::from_local({{2026, 1, 1}, 12, 0, 0, 0}));
  auto conn = kr::db::connect();
  // The count word read once, as a request reads it.
  kr::wording::RequestScope scope([&]() -> kr::db::Connection& { return *conn; });
  ordered_json report;
  try {
    if (a[0] == "csv" && a.size() == 3) {
      if (!exporter::is_export_source(a[1])) throw kr::Error("There is no export of " + a[1] + ".");
      write_out(a[2], exporter::table_csv(*conn, a[1]));
      report["name"] = a[1] + "_" + exporter::stamp() + ".csv";
    } else if (a[0] == "csv-zip" && a.size() == 2) {
      write_out(a[1], exporter::all_csv_zip(*conn));
      report["name"] = exporter::file_prefix(*conn) + "_csv_" + exporter::stamp() + ".zip";
    } else if (a[0] == "coa-zip" && a.size() == 2) {
      const exporter::CoaArchive z = exporter::coa_documents_zip(*conn);
      write_out(a[1], z.bytes);
      report["name"] = exporter::file_prefix(*conn) + "_COA_documents_" + exporter::stamp() + ".zip";
      report["count"] = z.count;
      report["missing"] = missing_of(z.missing);
    } else if (a[0] == "xlsx" && a.size() == 2) {
      exporter::BookReport book;
      exporter::to_xlsx(*conn, a[1], &book);
      report["name"] = exporter::file_prefix(*conn) + "_" + exporter::stamp() + ".xlsx";
      report["sheets"] = book.sheets;
      report["formats"] = book.formats;
    } else if (a[0] == "receipts-zip" && a.size() >= 2) {
      kr::Map query;
      for (size_t i = 2; i < a.size(); ++i) {
        const size_t eq = a[i].find('=');
        if (eq == std::string::npos) return 2;
        if (!query.contains(a[i].substr(0, eq))) query.set(a[i].substr(0, eq), kr::Value(a[i].substr(eq + 1)));
      }
      const kr::receipts::Query q = kr::receipts::_receipt_filters(query);
      const kr::List rows = conn->execute(q.sql, q.args).fetchall_values();
      const exporter::ReceiptsArchive z = exporter::receipts_zip(rows);
      write_out(a[1], z.bytes);
      const std::string year = query.get("year").text_or_empty();
      report["name"] = "Receipts_" + (year.empty() ? std::string("all") : year) + "_" + exporter::stamp() + ".zip";
      report["count"] = rows.size();
      report["missing"] = missing_of(z.missing);
    } else {
      return 2;
    }
  } catch (const kr::Error& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  std::cout << report.dump() << "\n";
  return 0;
}

KR_DEV_COMMAND("export",
               "csv SOURCE OUT\ncsv-zip OUT\ncoa-zip OUT\nreceipts-zip OUT [q=... year=... type=... lot=... "
               "expense=... link=...]\nxlsx OUT",
               export_cmd, "csv", "csv-zip", "coa-zip", "receipts-zip", "xlsx");

}  // namespace

}  // namespace export_verbs
