/*
 * Binds the addresses of the data area to their handlers and answers the export downloads. A
 * download handler takes the request's connection, has the exporter build the whole file in
 * memory, then names it and moves the bytes into the response. The two document archives can also
 * come out empty, which sends the person back with a message, or lack files that are gone from
 * disk, which is flashed while the download still goes out. The import handlers are only listed in
 * the table here.
 */
#include "pages/data/routes.h"

#include "backups/backups.h"
#include "core/text.h"
#include "exchange/exporter/archives.h"
#include "exchange/exporter/csv.h"
#include "exchange/exporter/editable.h"
#include "exchange/exporter/fetch.h"
#include "exchange/exporter/prefix.h"
#include "exchange/exporter/stamp.h"
#include "exchange/exporter/workbook.h"
#include "pages/shared/placeholder.h"
#include "receipts/receipts.h"
#include "vocab/vocab.h"

namespace kr::pages::routes_data {

using web::Request;
using web::Response;

namespace {

const char* const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const char* const ZIP_TYPE = "application/zip";

// Each row holds the address, the endpoint name, the methods and the handler. The names are what
// url_for looks up, as for "export_page" below and "jotform_import" in the form import, so
// renaming one means changing those calls as well. `with_text` hands the `source` part of the
// address to a handler that takes a second argument.
std::vector<Route> routes() {
  return {
      {"/export/receipts.zip", "export_receipts_zip", {"GET"}, export_receipts_zip},
      {"/export", "export_page", {"GET"}, export_page},
      {"/export/xlsx", "export_xlsx", {"GET"}, export_xlsx},
      {"/export/csv.zip", "export_csv_zip", {"GET"}, export_csv_zip},
      {"/export/coa.zip", "export_coa_zip", {"GET"}, export_coa_zip},
      {"/export/csv/<path:source>", "export_csv_one", {"GET"}, with_text(export_csv_one, "source")},
      {"/export/editable.xlsx", "export_editable_xlsx", {"GET"}, export_editable_xlsx},
      {"/export/template.xlsx", "export_template_xlsx", {"GET"}, export_template_xlsx},
      {"/data/jotform", "jotform_import", {"GET", "POST"}, jotform_import},
      {"/data", "data_page", {"GET"}, data_page},
      {"/data/upload", "data_upload", {"POST"}, data_upload},
      {"/data/apply", "data_apply", {"POST"}, data_apply},
  };
}

}  // namespace

void register_routes(web::App& app) { add_routes(app, routes()); }

Response export_receipts_zip(Request& req) {
  db::Connection& c = req.conn();
  // The query string goes through the receipts filters, which give the SQL and its bound values
  // separately.
  const receipts::Query q = receipts::_receipt_filters(req.args.to_map());
  const List rows = c.execute(q.sql, q.args).fetchall_values();
  if (rows.empty()) {
    web::flash(req, "There are no receipts to export for that selection.", "warn");
    // The referring page is used only if web::local accepts it. Otherwise the person lands on the
    // receipts list with the same filters still applied.
    if (auto back = web::local(req, req.referrer())) return Response::redirect(*back);
    return Response::redirect(req.app().url_for("receipts", req.args.to_map()));
  }
  exporter::ReceiptsArchive zip = exporter::receipts_zip(rows);
  // Missing files don't stop the download. The response is the archive itself and has no page to
  // show a message on, so the warning is flashed.
  if (!zip.missing.empty())
    web::flash(req,
               text::fill("{} receipt file(s) are gone from the Receipts folder, so the download doesn't have them "
                          "(its list says which). Upload them again. {}",
                          {std::to_string(zip.missing.size()), backups::find_file_help("Receipts")}),
               "error");
  // A blank or absent year gives "Receipts_all_<stamp>.zip"; year=2024 gives
  // "Receipts_2024_<stamp>.zip".
  const std::string year = req.args.value("year");
  const std::string name = "Receipts_" + (year.empty() ? std::string("all") : year) + "_" + exporter::stamp() + ".zip";
  return Response::download(name, ZIP_TYPE, std::move(zip.bytes));
}

Response export_page(Request& req) {
  List tables;
  // Each table goes to the template as a two-item list, title first and source second, in the
  // vocabulary's order.
  for (const auto& [title, source] : vocab::EXPORT_TABLES) tables.push_back(Value(List{Value(title), Value(source)}));
  return req.app().render(req, "export.html", Map{{"tables", Value(std::move(tables))}});
}

Response export_xlsx(Request& req) {
  db::Connection& c = req.conn();
  std::string book = exporter::to_xlsx(c);
  // Named for the moment the workbook was finished.
  const std::string name = exporter::file_prefix(c) + "_" + exporter::stamp() + ".xlsx";
  return Response::download(name, XLSX_TYPE, std::move(book));
}

Response export_csv_zip(Request& req) {
  db::Connection& c = req.conn();
  std::string zip = exporter::all_csv_zip(c);
  // Named for the moment the file was finished.
  const std::string name = exporter::file_prefix(c) + "_csv_" + exporter::stamp() + ".zip";
  return Response::download(name, ZIP_TYPE, std::move(zip));
}

Response export_coa_zip(Request& req) {
  db::Connection& c = req.conn();
  exporter::CoaArchive zip = exporter::coa_documents_zip(c);
  // Tested before anything is flashed about missing files, so a count of zero always ends in this
  // one message and no download.
  if (zip.count == 0) {
    web::flash(req, "There are no COA documents to export yet.", "warn");
    return Response::redirect(req.app().url_for("export_page"));
  }
  if (!zip.missing.empty())
    web::flash(req,
               text::fill("{} COA file(s) are gone from the COA folder, so the download doesn't have them (its list "
                          "says which). Upload them again. {}",
                          {std::to_string(zip.missing.size()), backups::find_file_help("COAs")}),
               "error");
  const std::string name = exporter::file_prefix(c) + "_COA_documents_" + exporter::stamp() + ".zip";
  return Response::download(name, ZIP_TYPE, std::move(zip.bytes));
}

Response export_csv_one(Request& req, const std::string& source) {
  // Checked against the list before anything is read: the name comes from
  // the address, and the database holds tables nobody may download.
  if (!exporter::is_export_source(source)) throw web::HttpError(404);
  std::string csv = exporter::table_csv(req.conn(), source);
  // `source` can go into the file name as it stands because the check above has limited it to the
  // known export names.
  return Response::download(source + "_" + exporter::stamp() + ".csv", "text/csv; charset=utf-8", std::move(csv));
}

Response export_editable_xlsx(Request& req) {
  db::Connection& c = req.conn();
  std::string book = exporter::to_editable_xlsx(c);
  // Named for the moment the workbook was finished.
  const std::string name = exporter::file_prefix(c) + "_editable_" + exporter::stamp() + ".xlsx";
  return Response::download(name, XLSX_TYPE, std::move(book));
}

// The same builder as the editable workbook, with its second argument set to true for the blank
// form. The name carries no stamp, so it stays the same from one download to the next while the
// prefix does; the prefix still needs the connection.
Response export_template_xlsx(Request& req) {
  db::Connection& c = req.conn();
  std::string book = exporter::to_editable_xlsx(c, true);
  return Response::download(exporter::file_prefix(c) + "_blank_template.xlsx", XLSX_TYPE, std::move(book));
}

}  // namespace kr::pages::routes_data
