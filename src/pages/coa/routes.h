// kr::pages::routes_coa: the COA pages: the COA list and its column picker,
// the document library, reading and filing certificates, the lab-link scan,
// lab reports, the customers' lab-results pages and the custom COAs. This
// group registers every address of the area in its fixed order, with the
// capability rules kept in kr::access under the same endpoint names.
//
// A lot id in an address takes the rest of the path ("/" included); ids of
// documents, custom COAs, order lines and reports are whole numbers. The
// rule made only of fixed parts wins over one with a converter, so
// /coa/custom/upload is the custom-COA upload even though a lot could be
// named "custom". `lot_report` answers two addresses; built without a
// report id its address is the "new" one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/app.h"

namespace kr::pages::routes_coa {

// The filter choices of the Custom COAs tab, as (value, label), in order.
const std::vector<std::pair<std::string, std::string>>& CUSTOM_COA_FILTERS();

// Registers the 31 addresses of the area, in their order.
void register_routes(web::App& app);

// The handlers built here.
web::Response coa_columns(web::Request& req);
web::Response coa_list(web::Request& req);
web::Response coa_documents(web::Request& req);
// Starts the lab-link scan in the background and answers at once with the
// COA list, which shows its progress.
web::Response coa_find_links(web::Request& req);
// The stored document: inline when its name is safe to show, else as a
// download; always as a download.
web::Response coa_document_view(web::Request& req, int64_t doc_id);
web::Response coa_document_download(web::Request& req, int64_t doc_id);

// The Add COA page: its blank form, a posted document held and read, the
// held COA with its likely lots; filing it on a lot, and discarding it.
web::Response coa_add(web::Request& req);
web::Response coa_add_file(web::Request& req);
web::Response coa_add_discard(web::Request& req);
// Files uploaded onto the lot, and a document fetched from a lab's link;
// 404 for a lot that doesn't exist.
web::Response coa_upload(web::Request& req, const std::string& lot_id);
web::Response coa_fetch_url(web::Request& req, const std::string& lot_id);
// The review page of a stored document, and the apply of its ticked values.
web::Response coa_document_read(web::Request& req, int64_t doc_id);
web::Response coa_document_apply(web::Request& req, int64_t doc_id);
// A lot's lab report: the new-report form, or the report of the address.
web::Response lot_report(web::Request& req);

// A stored document checked against its fingerprint, deleted (its file
// with the last row naming it), published or not; every certificate of a
// lot published. Each returns to `next`, else to the document's lot page.
web::Response coa_document_verify(web::Request& req, int64_t doc_id);
web::Response coa_document_delete(web::Request& req, int64_t doc_id);
web::Response coa_document_publish(web::Request& req, int64_t doc_id);
web::Response lot_publish_coas(web::Request& req, const std::string& lot_id);
// The lot's COA flag and reconciliation log set by hand: 400 for a status
// not exactly one of the three, 404 for a lot that doesn't exist.
web::Response coa_flag(web::Request& req, const std::string& lot_id);

// The customers' lab-results page of the order holding `token`, and one
// file it lists; the not-found page for anything else.
web::Response coa_public(web::Request& req, const std::string& token);
web::Response coa_public_file(web::Request& req, const std::string& token, int64_t doc_id);

// The Custom COAs tab, a file taken in (filed, or held and offered), a
// stored file served, a file linked anew.
web::Response coa_custom(web::Request& req);
web::Response coa_custom_upload(web::Request& req);
web::Response coa_custom_file(web::Request& req, int64_t fid);
web::Response coa_custom_link(web::Request& req, int64_t fid);
// The handled tick of a line, the four-week button, the complete tick and
// deleting a file (back to `next` or the tab); a file added from its order
// line (back to the order page's lines).
web::Response line_custom_coa_handled(web::Request& req, int64_t line_id);
web::Response coa_custom_handled_missing(web::Request& req);
web::Response coa_custom_complete(web::Request& req, int64_t fid);
web::Response coa_custom_delete(web::Request& req, int64_t fid);
web::Response line_custom_coa_upload(web::Request& req, int64_t line_id);

}  // namespace kr::pages::routes_coa
