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
  // with_text and with_int read one named part of the address and pass it to the handler, so the
  // name given must match the one in the rule. Handlers that take only the request are listed
  // bare; lot_report reads its own parts because one of its two addresses has no report_id.
  // coa_public_file needs two parts, which neither wrapper passes, hence its lambda.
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
      {"/coa/document/<int:doc_id>/verify", "coa_document_verify", {"POST"}, with_int(coa_document_verify, "doc_id")},
      {"/coa/document/<int:doc_id>/delete", "coa_document_delete", {"POST"}, with_int(coa_document_delete, "doc_id")},
      {"/coa/document/<int:doc_id>/publish",
       "coa_document_publish",
       {"POST"},
       with_int(coa_document_publish, "doc_id")},
      {"/lots/<path:lot_id>/publish-coas", "lot_publish_coas", {"POST"}, with_text(lot_publish_coas, "lot_id")},
      {"/c/<token>", "coa_public", {"GET"}, with_text(coa_public, "token")},
      {"/c/<token>/<int:doc_id>",
       "coa_public_file",
       {"GET"},
       [](Request& r) { return coa_public_file(r, r.view_arg("token"), r.int_view_arg("doc_id")); }},
      {"/coa/document/<int:doc_id>/read", "coa_document_read", {"GET"}, with_int(coa_document_read, "doc_id")},
      {"/coa/document/<int:doc_id>/apply", "coa_document_apply", {"POST"}, with_int(coa_document_apply, "doc_id")},
      {"/lots/<path:lot_id>/reports/<int:report_id>", "lot_report", {"GET", "POST"}, lot_report},
      {"/lots/<path:lot_id>/reports/new", "lot_report", {"GET", "POST"}, lot_report},
      {"/coa/<path:lot_id>/flag", "coa_flag", {"POST"}, with_text(coa_flag, "lot_id")},
      {"/coa/custom", "coa_custom", {"GET"}, coa_custom},
      {"/coa/custom/upload", "coa_custom_upload", {"POST"}, coa_custom_upload},
      {"/coa/custom/<int:fid>", "coa_custom_file", {"GET"}, with_int(coa_custom_file, "fid")},
      {"/coa/custom/<int:fid>/link", "coa_custom_link", {"POST"}, with_int(coa_custom_link, "fid")},
      {"/lines/<int:line_id>/custom-coa-handled",
       "line_custom_coa_handled",
       {"POST"},
       with_int(line_custom_coa_handled, "line_id")},
      {"/coa/custom/handled-missing", "coa_custom_handled_missing", {"POST"}, coa_custom_handled_missing},
      {"/coa/custom/<int:fid>/complete", "coa_custom_complete", {"POST"}, with_int(coa_custom_complete, "fid")},
      {"/coa/custom/<int:fid>/delete", "coa_custom_delete", {"POST"}, with_int(coa_custom_delete, "fid")},
      {"/lines/<int:line_id>/custom-coa",
       "line_custom_coa_upload",
       {"POST"},
       with_int(line_custom_coa_upload, "line_id")},
  };
}

}  // namespace

// The first of each pair is the filter's value and the second its label; the empty value stands
// for no filter. The list is built on the first call and kept for the life of the program, so
// callers may hold the reference.
const std::vector<std::pair<std::string, std::string>>& CUSTOM_COA_FILTERS() {
  static const std::vector<std::pair<std::string, std::string>> filters{{"", "All"},
                                                                        {"waiting", "Waiting for lab"},
                                                                        {"on_file", "On file, not sent"},
                                                                        {"sent", "Sent"},
                                                                        {"unlinked", "No order linked"}};
  return filters;
}

// The table is built for this loop alone, so the application has to take what it needs from each
// entry during the call.
void register_routes(web::App& app) {
  std::set<std::string> seen;
  for (const auto& r : ROUTES()) {
    // insert reports whether the endpoint is new to the set. For lot_report, the rule ending in
    // <int:report_id> comes first and goes through route; the one ending in "new" finds the name
    // already there and goes through route_also. Swapping the two entries would swap which one
    // defines the endpoint. A new entry that reuses a name by mistake is not refused: it becomes
    // another address of that endpoint.
    if (seen.insert(r.endpoint).second)
      app.route(r.rule, r.endpoint, r.methods, r.handler);
    else
      app.route_also(r.rule, r.endpoint, r.methods, r.handler);
  }
}

// The shared column saver does the work; it gets the list's key, its label and the address of the
// COA list.
Response coa_columns(Request& req) { return page_context::_save_columns(req, "coa", "COA", req.app().url_for("coa")); }

}  // namespace kr::pages::routes_coa
