// What the COA pages' files share: turning what the lots library found
// into notes for the person looking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coa/field_record.h"
#include "core/value.h"
#include "lots/autofill.h"
#include "web/app.h"

namespace kr::pages::routes_coa::internal {

// Shows each note: markup ones as they are (their values already escaped),
// plain ones as text.
void _flash_notes(web::Request& req, const std::vector<lots::CoaNote>& notes);

// The review page of a stored document.
std::string _review_link(web::Request& req, int64_t doc_id);

// Fills the lot from the document just filed on it (lots::coa_autofill, as
// the person looking, on the request's connection) and flashes its notes.
// Without `fields` the document is read now.
void _coa_autofill(web::Request& req, const std::string& lot_id, int64_t doc_id,
                   const std::optional<coa::FieldRecord>& fields = std::nullopt);

}  // namespace kr::pages::routes_coa::internal

namespace kr::pages::routes_coa::internal {

// The coa_files row of the document; the not-found page (404) when there
// is none.
Map _document_or_404(web::Request& req, int64_t doc_id);

// The document's stored file as the answer (shown inline, or offered as a
// download under its uploaded name), or none when the file is gone. A
// stored name the store refuses ends the request with 404.
std::optional<web::Response> _stored_file(web::Request& req, const Map& row, bool as_attachment);

// _stored_file, or, for a file gone from the COA folder, the message saying
// so (with where a copy may be found) and a redirect to its lot's page, or
// to the documents list for a document without a lot.
web::Response _send_document(web::Request& req, const Map& row, bool as_attachment);

}  // namespace kr::pages::routes_coa::internal

namespace kr::pages::routes_coa::internal {

// The lab-link scan's progress: whether a scan is at work, the to-do
// entries handled and in all, and the lots whose link it filled.
struct LinkScan {
  bool running = false;
  int64_t done = 0, total = 0, found = 0;
};

// A copy of the application's scan progress taken under its lock, as the
// page shows it ({running, done, total, found}).
Value link_scan(web::App& app);

enum class LinkStart { started, already_running, nothing_to_do };
// Starts the lab-link scan over what lots::_links_missing lists on `conn`,
// on a thread of its own with a connection of its own to the same file,
// unless a scan is at work or nothing is listed. Returns at once.
LinkStart start_link_scan(web::App& app, db::Connection& conn);

}  // namespace kr::pages::routes_coa::internal
