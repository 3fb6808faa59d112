// The COA pages' notes to the person looking.
#include "pages/coa/internal/common.h"
#include "site/viewer.h"

namespace kr::pages::routes_coa::internal {

// The note's own markup flag decides how its text is flashed. Marked text is wrapped as Markup
// unchanged, so whoever sets the flag answers for its HTML.
void _flash_notes(web::Request& req, const std::vector<lots::CoaNote>& notes) {
  for (const auto& n : notes) {
    if (n.markup)
      web::flash_html(req, Markup{n.text}, n.category);
    else
      web::flash(req, n.text, n.category);
  }
}

std::string _review_link(web::Request& req, int64_t doc_id) {
  return req.app().url_for("coa_document_read", Map{{"doc_id", Value(doc_id)}});
}

// The document's review address is built first because lots::coa_autofill takes it as an argument.
void _coa_autofill(web::Request& req, const std::string& lot_id, int64_t doc_id,
                   const std::optional<coa::FieldRecord>& fields) {
  _flash_notes(req,
               lots::coa_autofill(req.conn(), lot_id, doc_id, fields, _review_link(req, doc_id), site::viewer_of(req)));
}

}  // namespace kr::pages::routes_coa::internal
