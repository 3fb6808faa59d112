#include "pages/data/routes.h"

#include "exchange/exporter/editable.h"
#include "exchange/exporter/prefix.h"
#include "exchange/exporter/stamp.h"
#include "pages/shared/placeholder.h"

namespace kr::pages::routes_data {

using web::Request;
using web::Response;

namespace {

const char* const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

std::vector<Route> routes() {
  return {
      {"/export/editable.xlsx", "export_editable_xlsx", {"GET"}, export_editable_xlsx},
      {"/export/template.xlsx", "export_template_xlsx", {"GET"}, export_template_xlsx},
      {"/data/jotform", "jotform_import", {"GET", "POST"}, jotform_import},
  };
}

}  // namespace

void register_routes(web::App& app) { add_routes(app, routes()); }

Response export_editable_xlsx(Request& req) {
  db::Connection& c = req.conn();
  std::string book = exporter::to_editable_xlsx(c);
  // Named for the moment the workbook was finished.
  const std::string name = exporter::file_prefix(c) + "_editable_" + exporter::stamp() + ".xlsx";
  return Response::download(name, XLSX_TYPE, std::move(book));
}

Response export_template_xlsx(Request& req) {
  db::Connection& c = req.conn();
  std::string book = exporter::to_editable_xlsx(c, true);
  return Response::download(exporter::file_prefix(c) + "_blank_template.xlsx", XLSX_TYPE, std::move(book));
}

}  // namespace kr::pages::routes_data
