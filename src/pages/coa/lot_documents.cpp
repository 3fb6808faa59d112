// Documents put on an existing lot: files uploaded from the lot page, and a
// certificate fetched from a lab's link.
#include "core/text.h"
#include "lots/coa_filing.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

// Handlers must go on with the id returned here, the one stored, and not with the text typed in
// the address.
std::string lot_or_404(Request& req, const std::string& typed) {
  auto lot_id = lots::stored_lot_id(req.conn(), typed);
  if (!lot_id) throw web::HttpError(404);
  return *lot_id;
}

// The posted `next` when it stays on this site, else the lot's page.
std::string return_to(Request& req, const std::string& lot_id) {
  return internal::_next_or(req, req.app().url_for("lot_detail", Map{{"lot_id", Value(lot_id)}}));
}

}  // namespace

namespace internal {

// `next` is read from the posted form and not from the address. What web::local returns is used,
// never the raw text.
std::string _next_or(web::Request& req, const std::string& fallback) {
  const std::string next = req.form().value("next");
  if (!next.empty())
    if (auto local = web::local(req, next)) return *local;
  return fallback;
}

// The pointers refer to files the request owns, so they hold only as long as it does and must not
// be kept.
std::vector<const web::UploadedFile*> _named_files(web::Request& req, const std::string& field) {
  std::vector<const web::UploadedFile*> out;
  for (const auto& f : req.files())
    if (f->field() == field && !f->filename().empty()) out.push_back(f.get());
  return out;
}

}  // namespace internal

Response coa_upload(Request& req, const std::string& typed) {
  const std::string lot_id = lot_or_404(req, typed);
  const web::MultiDict& form = req.form();
  const std::string to = return_to(req, lot_id);
  const std::string doc_type = lots::doc_type_of(form.value("doc_type"));
  std::vector<files::Upload> uploads;
  // The uploads are all gathered before anything is stored, so an empty selection is refused
  // without touching the lot.
  for (const auto* f : internal::_named_files(req, "document")) uploads.push_back(files::posted(*f));
  if (uploads.empty()) {
    req.refused = true;
    web::flash(req, "No file was selected.", "error");
    return Response::redirect(to);
  }
  const auto done =
      lots::upload_documents(req.conn(), lot_id, uploads, doc_type, form.value("uploaded_by"), form.value("notes"));
  // Some files can be stored while others are skipped. With three posted and one skipped, two are
  // named as filed, the third gets its own error, and the request isn't marked refused. That mark
  // is set only when nothing was stored.
  if (!done.stored.empty())
    web::flash(req, text::fill("Filed {} against {}.", {text::join(done.stored, ", "), lot_id}), "ok");
  else
    req.refused = true;
  for (const auto& m : done.skipped) web::flash(req, m, "error");
  // Only some document types are read into the lot. For those, each newly added document is read
  // in turn, after the filing messages.
  if (lots::read_into_lot(doc_type))
    for (int64_t id : done.new_ids) internal::_coa_autofill(req, lot_id, id);
  return Response::redirect(to);
}

Response coa_fetch_url(Request& req, const std::string& typed) {
  const std::string lot_id = lot_or_404(req, typed);
  const web::MultiDict& form = req.form();
  const std::string to = return_to(req, lot_id);
  const std::string doc_type = lots::doc_type_of(form.value("doc_type"));
  // Any non-empty value counts as yes. It decides only where the person goes at the end, not
  // whether the document is read into the lot.
  const bool read = !form.value("read").empty();
  const auto got = lots::fetch_document(req.conn(), lot_id, form.value("url"), doc_type, form.value("uploaded_by"),
                                        form.value("notes"));
  using Outcome = lots::FetchedDoc::Outcome;
  // A failed fetch has to leave here, because the code below relies on the document's id and
  // filename.
  if (got.outcome == Outcome::failed) {
    req.refused = true;
    web::flash(req, text::fill("Couldn't fetch that COA: {}", {got.message}), "error");
    return Response::redirect(to);
  }
  // A certificate already on the lot counts as success but isn't read into it again. Its id still
  // leads to the review page when `read` was set.
  if (got.outcome == Outcome::already) {
    web::flash(req, text::fill("That COA is already on {} as {}.", {lot_id, got.filename}), "ok");
  } else {
    web::flash(req,
               text::fill("Saved {} from the link against {} (a local copy, so it stays even if the link stops "
                          "working).",
                          {got.filename, lot_id}),
               "ok");
    // The same test of the type as in coa_upload, so a fetched document and an uploaded one are
    // treated alike.
    if (lots::read_into_lot(doc_type)) internal::_coa_autofill(req, lot_id, got.doc_id);
  }
  // The review page takes the place of `to`, including a posted `next`, when `read` was set.
  return Response::redirect(read ? internal::_review_link(req, got.doc_id) : to);
}

}  // namespace kr::pages::routes_coa
