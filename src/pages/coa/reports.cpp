// A lot's lab reports: adding, changing and deleting one by hand.
#include "core/text.h"
#include "lots/coa_review.h"
#include "lots/lab_reports.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"
#include "site/viewer.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

// The `_anchor` value becomes the address's fragment, so the browser lands on the lot page's
// reports section.
Response to_reports(Request& req, const std::string& lot_id) {
  return Response::redirect(
      req.app().url_for("lot_detail", Map{{"lot_id", Value(lot_id)}, {"_anchor", Value("reports")}}));
}

// The form's own address, its query string kept.
std::string own_address(Request& req, const std::string& lot_id, std::optional<int64_t> report_id) {
  Map args{{"lot_id", Value(lot_id)}};
  // Without a report id url_for builds the "new" address, so a refused new report returns to the
  // blank form's address and not to an existing report's.
  if (report_id) args.set("report_id", Value(*report_id));
  std::string to = req.app().url_for("lot_report", args);
  if (!req.query_string.empty()) to += "?" + req.query_string;
  return to;
}

// `problem` is a phrase without its full stop, since one is added here. The request is marked
// refused because the answer is an ordinary redirect, which by itself would look like success.
Response not_saved(Request& req, const std::string& problem, const std::string& to) {
  req.refused = true;
  web::flash(req, "Nothing was saved: " + problem + ".", "error");
  return Response::redirect(to);
}

}  // namespace

namespace internal {

std::pair<Map, std::string> _report_form_values(const web::MultiDict& form, std::optional<double> strength) {
  return lots::report_form_values(form.to_map(), strength);
}

// Only the first file posted under `document` is taken. With none, `upload` stays empty and the
// form's fields go on alone. The pair is the document's id and a problem; the caller stops on the
// problem before it looks at the id.
std::pair<std::optional<int64_t>, std::optional<std::string>> _report_document(web::Request& req,
                                                                               const std::string& lot_id) {
  std::optional<files::Upload> upload;
  if (auto named = _named_files(req, "document"); !named.empty()) upload = files::posted(*named.front());
  return lots::report_document(req.conn(), lot_id, req.form().to_map(), upload, site::viewer_of(req));
}

}  // namespace internal

Response lot_report(Request& req) {
  const std::string typed = req.view_arg("lot_id");
  std::optional<int64_t> report_id;
  // The "new" address has no report_id part, so its empty text leaves the id unset. That is what
  // tells a new report from a change further down.
  if (!req.view_arg("report_id").empty()) report_id = req.int_view_arg("report_id");
  db::Connection& c = req.conn();
  auto facts = lots::lab_report_facts(c, typed, report_id);
  if (!facts) throw web::HttpError(404);
  if (req.method != "POST") return req.app().render(req, "lot_report.html", std::move(*facts));

  const Map lot = facts->get("lot").as_map();
  // From here on the lot id comes from the lot's own row, not from the address, so saving,
  // deleting and the redirects all use the stored one.
  const std::string lot_id = lot.get("lot_id").text_or_empty();
  const Value report = facts->get("report");
  const web::MultiDict& form = req.form();
  // Deleting is settled before the other fields are checked, so a form with a bad value can still
  // delete its report. On the "new" address there is no id, and a posted `delete` is ignored.
  if (report_id && !form.value("delete").empty()) {
    const bool none_left = lots::delete_lab_report(c, lot_id, *report_id);
    web::flash(req, "Report removed (its document stays on the lot under Documents on File).", "ok");
    if (none_left)
      web::flash(req,
                 text::fill("{} has no lab report now, but its COA results are still the ones that report gave. "
                            "Check them on the COAs page, and the lot's status.",
                            {lot_id}),
                 "warn");
    return to_reports(req, lot_id);
  }
  const std::string again = own_address(req, lot_id, report_id);
  // The typed values are checked before the document is taken, so a form refused for a bad value
  // never gets as far as its upload.
  auto [values, problem] = internal::_report_form_values(form, lots::lot_strength(c, lot_id));
  if (!problem.empty()) return not_saved(req, problem, again);
  auto [file_id, doc_problem] = internal::_report_document(req, lot_id);
  if (doc_problem) return not_saved(req, *doc_problem, again);
  const auto saved = lots::save_lab_report(c, lot_id, report, std::move(values), file_id, site::viewer_of(req));
  if (saved.nothing_to_keep) {
    req.refused = true;
    web::flash(req, "Add at least a document, a link or a result.", "error");
    return Response::redirect(again);
  }
  // Each outcome adds its sentence, so a save that did both reads "Report saved. The lot's COA now
  // shows its newest results. Released from quarantine."
  std::string message = "Report saved.";
  if (saved.rolled) message += " The lot's COA now shows its newest results.";
  if (saved.released) message += " Released from quarantine.";
  web::flash(req, message, "ok");
  return to_reports(req, lot_id);
}

}  // namespace kr::pages::routes_coa
