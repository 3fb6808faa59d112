// The COA area's address table.
#include "pages/coa/routes.h"

#include <set>

#include "page_context/lists.h"
#include "pages/shared/placeholder.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

// The area's addresses, in the order they are registered. An endpoint named
// a second time adds its rule to the first (see register_routes).
std::vector<Route> ROUTES() {
  return {
      {"/coa/columns", "coa_columns", {"POST"}, coa_columns},
      {"/coa", "coa", {"GET", "POST"}, coa_list},
      {"/coa/documents", "coa_documents", {"GET"}, coa_documents},
      {"/coa/find-links", "coa_find_links", {"POST"}, coa_find_links},
      {"/coa/add", "coa_add", {"GET", "POST"}, coa_add},
      {"/coa/add/file", "coa_add_file", {"POST"}, coa_add_file},
      {"/coa/add/discard", "coa_add_discard", {"POST"}, coa_add_discard},
      {"/coa/<path:lot_id>/upload", "coa_upload", {"POST"}, with_text(coa_upload, "lot_id")},
      {"/coa/<path:lot_id>/fetch", "coa_fetch_url", {"POST"}, with_text(coa_fetch_url, "lot_id")},
      {"/coa/document/<int:doc_id>", "coa_document_view", {"GET"}, with_int(coa_document_view, "doc_id")},
      {"/coa/document/<int:doc_id>/download",
       "coa_document_download",
       {"GET"},
       with_int(coa_document_download, "doc_id")},
      {"/coa/document/<int:doc_id>/verify", "coa_document_verify", {"POST"}, not_built},
      {"/coa/document/<int:doc_id>/delete", "coa_document_delete", {"POST"}, not_built},
      {"/coa/document/<int:doc_id>/publish", "coa_document_publish", {"POST"}, not_built},
      {"/lots/<path:lot_id>/publish-coas", "lot_publish_coas", {"POST"}, not_built},
      {"/c/<token>", "coa_public", {"GET"}, not_built},
      {"/c/<token>/<int:doc_id>", "coa_public_file", {"GET"}, not_built},
      {"/coa/document/<int:doc_id>/read", "coa_document_read", {"GET"}, with_int(coa_document_read, "doc_id")},
      {"/coa/document/<int:doc_id>/apply", "coa_document_apply", {"POST"}, with_int(coa_document_apply, "doc_id")},
      {"/lots/<path:lot_id>/reports/<int:report_id>", "lot_report", {"GET", "POST"}, lot_report},
      {"/lots/<path:lot_id>/reports/new", "lot_report", {"GET", "POST"}, lot_report},
      {"/coa/<path:lot_id>/flag", "coa_flag", {"POST"}, not_built},
      {"/coa/custom", "coa_custom", {"GET"}, not_built},
      {"/coa/custom/upload", "coa_custom_upload", {"POST"}, not_built},
      {"/coa/custom/<int:fid>", "coa_custom_file", {"GET"}, not_built},
      {"/coa/custom/<int:fid>/link", "coa_custom_link", {"POST"}, not_built},
      {"/lines/<int:line_id>/custom-coa-handled", "line_custom_coa_handled", {"POST"}, not_built},
      {"/coa/custom/handled-missing", "coa_custom_handled_missing", {"POST"}, not_built},
      {"/coa/custom/<int:fid>/complete", "coa_custom_complete", {"POST"}, not_built},
      {"/coa/custom/<int:fid>/delete", "coa_custom_delete", {"POST"}, not_built},
      {"/lines/<int:line_id>/custom-coa", "line_custom_coa_upload", {"POST"}, not_built},
  };
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& CUSTOM_COA_FILTERS() {
  static const std::vector<std::pair<std::string, std::string>> filters{{"", "All"},
                                                                        {"waiting", "Waiting for lab"},
                                                                        {"on_file", "On file, not sent"},
                                                                        {"sent", "Sent"},
                                                                        {"unlinked", "No order linked"}};
  return filters;
}

void register_routes(web::App& app) {
  std::set<std::string> seen;
  for (const auto& r : ROUTES()) {
    if (seen.insert(r.endpoint).second)
      app.route(r.rule, r.endpoint, r.methods, r.handler);
    else
      app.route_also(r.rule, r.endpoint, r.methods, r.handler);
  }
}

Response coa_columns(Request& req) { return page_context::_save_columns(req, "coa", "COA", req.app().url_for("coa")); }

}  // namespace kr::pages::routes_coa
