// Reading a stored COA again for review beside its lot, and applying the
// values the operator ticked.
#include "core/text.h"
#include "files/access.h"
#include "files/files.h"
#include "lots/coa_filing.h"
#include "lots/coa_review.h"
#include "lots/reading.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"
#include "site/viewer.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

Response lot_page(Request& req, const std::string& lot_id) {
  return Response::redirect(req.app().url_for("lot_detail", Map{{"lot_id", Value(lot_id)}}));
}

// The document's lot no longer exists: said, and back to the library.
Response lot_gone(Request& req, const Map& doc) {
  web::flash(req,
             text::fill("{} is filed under lot {}, which no longer exists.",
                        {doc.get("filename").text_or_empty(), doc.get("lot_id").text_or_empty()}),
             "error");
  return Response::redirect(req.app().url_for("coa_documents"));
}

}  // namespace

namespace internal {

// Shown in place of the review when a reading is not there yet. `back` and `back_label` make up
// the way out, and `then` is a phrase for what follows the reading, such as "opens the review".
web::Response _reading_page(web::Request& req, const std::string& filename, const std::string& back,
                            const std::string& back_label, const std::string& then) {
  return req.app().render(req, "coa_reading.html",
                          Map{{"filename", Value(filename)},
                              {"back", Value(back)},
                              {"back_label", Value(back_label)},
                              {"then", Value(then)}});
}

std::pair<std::optional<std::string>, std::optional<std::string>> _clean_link(const Value& text) {
  return lots::clean_link(text);
}

}  // namespace internal

Response coa_document_read(Request& req, int64_t doc_id) {
  const Map doc = internal::_document_or_404(req, doc_id);
  const std::string stored = doc.get("stored_name").text_or_empty();
  const std::string lot_id = doc.get("lot_id").text_or_empty();
  files::fs::path path;
  // path_of throws for a stored name it will not turn into a path. The visitor gets the same 404
  // as for an unknown document, not an error page.
  try {
    path = files::path_of(stored);
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  // With an error code passed in, is_regular_file does not throw. A path that cannot be examined
  // counts as no file and takes the same way as a missing one.
  std::error_code ec;
  if (!files::fs::is_regular_file(path, ec)) return internal::_file_gone(req, doc);
  // Reads on the database are let go before the document is read, so they are not held through
  // that work. `doc` is a copy, so its values can still be used afterwards.
  db::let_go_of_reads();
  auto reading = lots::_read_coa(path.string(), doc.get("mime").text_or_empty());
  if (!reading)
    return internal::_reading_page(req, doc.get("filename").text_or_empty(),
                                   req.app().url_for("lot_detail", Map{{"lot_id", Value(lot_id)}}), "Back to the lot",
                                   "opens the review");
  // The reading is moved into the facts and must not be used after this call. An empty result is
  // taken to mean the document's lot is gone.
  auto facts = lots::coa_review_facts(req.conn(), doc, std::move(*reading));
  if (!facts) return lot_gone(req, doc);
  return req.app().render(req, "coa_review.html", std::move(*facts));
}

Response coa_document_apply(Request& req, int64_t doc_id) {
  const Map doc = internal::_document_or_404(req, doc_id);
  const std::string lot_id = doc.get("lot_id").text_or_empty();
  db::Connection& c = req.conn();
  // The lot is checked before any value is chosen or applied. Unlike the review page, this request
  // was meant to change something, so it is also marked refused.
  if (!lots::stored_lot_id(c, lot_id)) {
    req.refused = true;
    return lot_gone(req, doc);
  }
  // A refused value does not stop the apply: each refusal is flashed as an error, and whatever is
  // in `picked.chosen` is applied all the same.
  const auto picked = lots::chosen_from_review(req.form().to_map(), lots::lot_strength(c, lot_id));
  for (const auto& refusal : picked.refusals) web::flash(req, refusal, "error");
  const auto applied = lots::apply_coa_values(c, doc, picked.chosen, site::viewer_of(req));
  // This goes by what was applied, not by what was ticked. If the only ticked value was refused,
  // the operator sees both its error and this warning.
  if (applied.items.empty())
    web::flash(req, "Nothing was selected to apply.", "warn");
  else
    web::flash(req, text::fill("Applied to {}: {}.", {lot_id, text::join(applied.items, "; ")}), "ok");
  return lot_page(req, lot_id);
}

}  // namespace kr::pages::routes_coa
