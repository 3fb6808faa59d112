// The inventory area's shared answers and messages: the lot form, the
// still-reading page, and the notes about certificates and waiting orders.
#include "core/text.h"
#include "lots/autofill.h"
#include "lots/coa_values.h"
#include "lots/form.h"
#include "lots/lots.h"
#include "lots/proposals.h"
#include "lots/staged.h"
#include "pages/inventory/internal/common.h"

namespace kr::pages::internal {

web::Response _lot_form(web::Request& req, db::Connection& conn, const std::optional<Map>& lot,
                        const std::optional<Map>& pre, const Value& staged) {
  return req.app().render(req, "lot_form.html", lots::lot_form_facts(conn, lot, pre, staged));
}

web::Response _reading_page(web::Request& req, const std::string& filename, const std::string& back) {
  // An empty `back` is handed to the template as none rather than as an empty address.
  Map ctx{{"filename", Value(filename)}, {"back", back.empty() ? Value() : Value(back)}};
  return req.app().render(req, "coa_reading.html", std::move(ctx));
}

std::pair<Map, std::vector<std::string>> _prefill_from_coa(web::Request& req, db::Connection& conn,
                                                           const Value& fields) {
  lots::Proposal p = lots::propose_from_coa(conn, fields);
  // The warning is flashed before the proposal's parts are moved out to the caller, who gets no
  // other sign of it.
  if (p.warning) web::flash(req, *p.warning, "warn");
  return {std::move(p.pre), std::move(p.filled)};
}

void _flash_coa_problems(web::Request& req, const Value& fields, std::optional<double> labeled_mg, int64_t doc_id) {
  const std::string url = req.app().url_for("coa_document_read", Map{{"doc_id", Value(doc_id)}});
  const auto note = lots::coa_problem_flash(lots::field_record(fields), labeled_mg, url);
  // The note's text goes out as markup without escaping here, so coa_problem_flash has to return
  // finished HTML. It is given the review address for its link.
  if (note) web::flash_html(req, Markup{note->text}, note->category);
}

void _file_staged_coa(web::Request& req, db::Connection& conn, const std::string& lot_id,
                      const std::string& held_name) {
  const lots::FiledCoa filed = lots::_file_staged_coa(conn, lot_id, held_name);
  // Both failing outcomes return early, so the link and the problem check below run only for a
  // certificate that was filed and has a document id.
  if (filed.outcome == lots::FiledCoa::Outcome::gone) {
    web::flash(req, filed.message, "warn");
    return;
  }
  if (filed.outcome == lots::FiledCoa::Outcome::refused) {
    web::flash(req, filed.message, "error");
    return;
  }
  const std::string review = req.app().url_for("coa_document_read", Map{{"doc_id", Value(filed.doc_id)}});
  // The sentence is sent as HTML, so each filled-in value is escaped first: a file name holding
  // "<" shows as typed instead of becoming a tag.
  web::flash_html(
      req,
      Markup{text::fill("Filed {} with {}. <a href=\"{}\">Review the COA</a>.",
                        {text::escape_html(filed.filename), text::escape_html(lot_id), text::escape_html(review)})},
      "ok");
  // Comes after the filed note, so the user first reads that the certificate was filed and then
  // what is wrong with it.
  _flash_coa_problems(req, filed.fields, filed.strength, filed.doc_id);
}

void _waiting_flash(web::Request& req, db::Connection& conn, const std::vector<std::string>& lot_ids) {
  for (const auto& w : lots::waiting_notices(conn, lot_ids)) {
    const int64_t n = w.orders;
    // `_anchor` makes the link open the lot page at its waiting section.
    const std::string url =
        req.app().url_for("lot_detail", Map{{"lot_id", Value(w.lot_id)}, {"_anchor", Value("waiting")}});
    // The count picks both endings: 1 gives "1 open order is waiting", 3 gives "3 open orders are
    // waiting".
    const std::string html =
        text::fill("{} open order{} {} waiting for {} with no lot. <a href=\"{}\">Give them lot {}</a>.",
                   {std::to_string(n), n == 1 ? "" : "s", n == 1 ? "is" : "are", text::escape_html(w.sku),
                    text::escape_html(url), text::escape_html(w.lot_id)});
    web::flash_html(req, Markup{html}, "warn");
  }
}

}  // namespace kr::pages::internal
