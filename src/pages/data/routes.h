// kr::pages::routes_data: import and export. The export page and its
// downloads: the full workbook, every table as CSV (one, or all in a zip),
// the COA documents and chosen receipts as archives, and the editable
// workbook with its blank template. Every download is built whole before
// anything is sent; a failure while building answers the error page.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "db/connection.h"
#include "exchange/forms/records.h"
#include "exchange/roundtrip/rows.h"
#include "web/app.h"

namespace kr::pages::routes_data {

// Registers the group's addresses in the order of its table.
void register_routes(web::App& app);

// GET /export/receipts.zip: the receipts the receipts list's filters choose
// (the request's query), as "Receipts_<year or all>_<stamp>.zip".
web::Response export_receipts_zip(web::Request& req);
// GET /export: the page with every download.
web::Response export_page(web::Request& req);
// GET /export/xlsx: the full export workbook.
web::Response export_xlsx(web::Request& req);
// GET /export/csv.zip: every table as CSV, "<company>_csv_<stamp>.zip".
web::Response export_csv_zip(web::Request& req);
// GET /export/coa.zip: every stored COA document,
// "<company>_COA_documents_<stamp>.zip".
web::Response export_coa_zip(web::Request& req);
// GET /export/csv/<source>: one export source as "<source>_<stamp>.csv";
// 404 for any other name, before the database is read.
web::Response export_csv_one(web::Request& req, const std::string& source);
// GET /export/editable.xlsx: the editable workbook of the data, named
// "<company>_editable_<stamp>.xlsx".
web::Response export_editable_xlsx(web::Request& req);
// GET /export/template.xlsx: the blank template, "<company>_blank_template.xlsx".
web::Response export_template_xlsx(web::Request& req);

// GET and POST /data/jotform: the form-order import (upload, the products
// on the forms to match, ship dates per form, saving the matches, the
// import itself).
web::Response jotform_import(web::Request& req);
// Test seams of the form import, set before the server answers: while set,
// `before_commit` runs inside the import's transaction just before its
// commit, and `rebuild` stands in for the movement rebuild after it.
struct ImportSeams {
  std::function<void()> before_commit;
  std::function<void(db::Connection&, const forms::Counts&)> rebuild;
};
void set_import_seams_for_tests(ImportSeams seams);
// The waiting form export (the JotForm zip first), if any.
std::optional<std::filesystem::path> _pending_jotform(const web::Request& req);
// Deletes the waiting form export, whichever kind it is.
void _clear_pending_forms(const web::Request& req);

// GET /data: the Update from spreadsheet page (the upload form, the tabs a
// CSV file may be for, the request to give an AI assistant).
web::Response data_page(web::Request& req);
// POST /data/upload: the workbook or CSV files of field `workbook` wait in
// the data folder, claimed by this person, and the page shows them compared
// with the data after a trial run; a refusal, or an upload that changes
// nothing, flashes why and goes back to the page.
web::Response data_upload(web::Request& req);
// POST /data/apply: the waiting upload run as a merge (or a replace when
// `mode` is exactly "replace") after a snapshot of the database, then
// cleared; flashes what was done and the rows that didn't go in.
web::Response data_apply(web::Request& req);
// The waiting upload read back (the workbook when both files are there),
// or none when nothing waits. The reader's errors go to the caller.
std::optional<std::pair<roundtrip::UploadData, roundtrip::Notes>> _read_pending(const web::Request& req);

}  // namespace kr::pages::routes_data
