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

}  // namespace kr::pages::routes_coa
