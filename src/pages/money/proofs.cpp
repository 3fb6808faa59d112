// A payment's proof files after it was recorded (attach more, open one,
// delete one) and removing the payment with what hangs on it.
#include <system_error>

#include "core/text.h"
#include "files/access.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/payments.h"
#include "page_context/stored.h"
#include "pages/money/routes.h"
#include "site/viewer.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// Throws instead of returning nothing, so the handlers can use the payment without testing it, and
// an unknown id ends the request before anything is changed.
Value payment_or_404(Request& req, int64_t pid) {
  auto row = orders::payment_row(req.conn(), pid);
  if (!row) throw web::HttpError(404);
  return std::move(*row);
}

// Takes both ids from the address, so the file is asked for as one of this payment's and not by
// its own id alone.
Value proof_or_404(Request& req, int64_t pid, int64_t fid) {
  auto row = orders::proof_row(req.conn(), pid, fid);
  if (!row) throw web::HttpError(404);
  return std::move(*row);
}

// The anchor picks the part of the order page to land on, "payments" or "refunds" in the calls
// below; without one the link leads to the page itself.
std::string order_page(Request& req, const Value& order_id, const std::string& anchor = "") {
  Map values{{"order_id", order_id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("order_detail", std::move(values));
}

// The form's `next` when it is a place inside the application, else `fallback`.
std::string next_or(Request& req, const std::string& fallback) {
  if (auto to = web::local(req, req.form().value("next"))) return *to;
  return fallback;
}

}  // namespace

Response payment_proof_add(Request& req, int64_t pid) {
  const Value pay = payment_or_404(req, pid);
  const auto uploads = _posted_files(req, "proof");
  if (uploads.empty()) {
    web::flash(req, "No file was selected.", "error");
  } else {
    // Saving can succeed for some files and not for others, so the notes and the count are
    // reported separately: one request may show an error for one file and "Added 2 proof files"
    // for the rest.
    const auto done =
        orders::_save_proofs(req.conn(), pid, pay.get("order_id"), uploads, site::viewer_of(req), "error");
    for (const auto& n : done.notes) web::flash(req, n.message, n.category);
    if (done.added > 0)
      web::flash(
          req,
          text::fill("Added {} proof file{} to the {} payment.",
                     {std::to_string(done.added), done.added == 1 ? "" : "s", helpers::_money(pay.get("amount"))}),
          "ok");
  }
  return Response::redirect(next_or(req, order_page(req, pay.get("order_id"), "payments")));
}

Response payment_proof(Request& req, int64_t pid, int64_t fid) {
  const Value proof = proof_or_404(req, pid, fid);
  files::fs::path path;
  try {
    // The stored name is resolved against the proof folder. A name path_of refuses is answered as
    // not found instead of failing the request.
    path = files::path_of(proof.get("stored_name").text_or_empty(), files::roots()->proof);
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  std::error_code ec;
  // With the error code passed in, a file that can't be examined gives false instead of throwing,
  // so a missing and an unreachable file both end in a 404.
  if (!files::fs::is_regular_file(path, ec)) throw web::HttpError(404);
  const std::string filename = proof.get("filename").text_or_empty();
  // The download name is built from the ids, and only the extension is taken from the uploaded
  // name: file 5 of order 17 with the extension .pdf becomes "17-payment-proof-5.pdf".
  const std::string name = text::fill(
      "{}-payment-proof-{}{}", {proof.get("order_id").text_or_empty(), std::to_string(fid), files::ext_of(filename)});
  // Shown in place only for a kind the browser can't run.
  const bool attachment = req.args.value("download") == "1" || !files::is_inline_safe(filename);
  return page_context::send_stored(req, path, proof.get("mime").text_or_empty(), name, attachment);
}

// The row is read before the deletion, and the copy in hand still supplies the order to return to
// afterwards.
Response payment_proof_delete(Request& req, int64_t pid, int64_t fid) {
  const Value proof = proof_or_404(req, pid, fid);
  orders::delete_proof(req.conn(), proof);
  web::flash(req, "Payment proof deleted.", "ok");
  return Response::redirect(order_page(req, proof.get("order_id"), "payments"));
}

Response payment_delete(Request& req, int64_t pid) {
  db::Connection& c = req.conn();
  const Value pay = payment_or_404(req, pid);
  // A payment with money already given back is kept, and nothing has been changed at this point.
  // Unless the form names another place, the redirect goes to the order's refunds, where the
  // refund has to be removed first.
  if (orders::payment_refunded(c, pay)) {
    req.refused = true;
    web::flash(req,
               "Some of this payment was already given back (a refund on the order). Remove that refund first, then "
               "the payment.",
               "error");
    return Response::redirect(next_or(req, order_page(req, pay.get("order_id"), "refunds")));
  }
  orders::remove_payment(c, pay);
  // `pay` was read before the removal, so its date, amount and order can still be used here. A
  // date that formats to nothing makes the message read "the undated payment of" and the amount.
  const std::string day = helpers::f_date(pay.get("date")).text_or_empty();
  web::flash(
      req,
      text::fill("Removed the {} payment of {}.", {day.empty() ? "undated" : day, helpers::_money(pay.get("amount"))}),
      "ok");
  return Response::redirect(next_or(req, order_page(req, pay.get("order_id"))));
}

}  // namespace kr::pages::money
