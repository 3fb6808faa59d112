// What is done to a stored document from the lot page and the library:
// checking its file, deleting it, publishing it or every certificate of a
// lot; and the lot's COA flag.
#include "lots/coa_documents.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

void flash_note(Request& req, const lots::CoaNote& note) {
  if (note.category == "error") req.refused = true;
  web::flash(req, note.text, note.category);
}

}  // namespace

Response coa_document_verify(Request& req, int64_t doc_id) {
  const Map row = internal::_document_or_404(req, doc_id);
  flash_note(req, lots::verify_document(row));
  return Response::redirect(internal::_next_or(req, internal::_lot_page(req, row)));
}

Response coa_document_delete(Request& req, int64_t doc_id) {
  const Map row = internal::_document_or_404(req, doc_id);
  // Where to go is settled first: the lot page is built from the row, which
  // is about to go.
  const std::string to = internal::_next_or(req, internal::_lot_page(req, row));
  flash_note(req, lots::delete_document(req.conn(), row));
  return Response::redirect(to);
}

Response coa_document_publish(Request& req, int64_t doc_id) {
  const Map row = internal::_document_or_404(req, doc_id);
  const web::MultiDict& form = req.form();
  const auto done =
      lots::publish_document(req.conn(), row, form.value("published") == "1", form.value("confirm_lot") == "1");
  flash_note(req, done.note);
  return Response::redirect(internal::_next_or(req, internal::_lot_page(req, row)));
}

Response lot_publish_coas(Request& req, const std::string& lot_id) {
  for (const auto& note : lots::publish_lot(req.conn(), lot_id)) flash_note(req, note);
  return Response::redirect(internal::_next_or(req, req.app().url_for("lot_detail", Map{{"lot_id", Value(lot_id)}})));
}

Response coa_flag(Request& req, const std::string& lot_id) {
  const web::MultiDict& form = req.form();
  const auto set = lots::set_coa_flag(req.conn(), lot_id, form.value("flag_status"), form.value("reconciliation_log"));
  using Outcome = lots::FlagSet::Outcome;
  if (set.outcome == Outcome::bad_status) throw web::HttpError(400);
  if (set.outcome == Outcome::no_lot) throw web::HttpError(404);
  flash_note(req, set.note);
  return Response::redirect(internal::_next_or(req, req.app().url_for("coa")));
}

}  // namespace kr::pages::routes_coa
