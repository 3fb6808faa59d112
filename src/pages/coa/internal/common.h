// What the COA pages' files share: turning what the lots library found
// into notes for the person looking, and the pieces of their forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coa/field_record.h"
#include "core/value.h"
#include "files/files.h"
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

// The message that the document's file is gone from the COA folder (with
// where a copy may be found), and a redirect to its lot's page, or to the
// documents list for a document without a lot.
web::Response _file_gone(web::Request& req, const Map& row);

// The stored file of a custom COA record inside the custom COA store, or
// none when the store refuses its name or the file is gone.
std::optional<files::fs::path> _custom_coa_path(const Map& row);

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

namespace kr::pages::routes_coa::internal {

// The still-reading page (coa_reading.html) for `filename`, with `back` as
// the way back (named `back_label`) and `then` what opens once the reading
// is in; it asks for its own address again every few seconds.
web::Response _reading_page(web::Request& req, const std::string& filename, const std::string& back,
                            const std::string& back_label, const std::string& then);

// A lab verify link typed on these pages: (the link, none), (none, the
// problem), or (none, none) for blank text (lots::clean_link).
std::pair<std::optional<std::string>, std::optional<std::string>> _clean_link(const Value& text);

// The lab report form's values and problem text (lots::report_form_values
// over the posted fields).
std::pair<Map, std::string> _report_form_values(const web::MultiDict& form, std::optional<double> strength);

// The lab report's document from the request: the first `document` part
// with a file name, else doc_url, else file_id (lots::report_document, as
// the person looking). Never commits.
std::pair<std::optional<int64_t>, std::optional<std::string>> _report_document(web::Request& req,
                                                                               const std::string& lot_id);

// The posted `next` when web::local keeps it on this site, else `fallback`.
std::string _next_or(web::Request& req, const std::string& fallback);

// The page of the document's lot, or the documents list for a document
// without a lot.
std::string _lot_page(web::Request& req, const Map& row);

// The posted files of `field` that carry a file name, in the order posted
// (an empty file input arrives as a part without one).
std::vector<const web::UploadedFile*> _named_files(web::Request& req, const std::string& field);

}  // namespace kr::pages::routes_coa::internal
