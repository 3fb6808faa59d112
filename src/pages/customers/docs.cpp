// The customer's documents: the statement page and email, tax-exempt
// certificates, research-use agreements with their signed copies, COAs by
// email and the privacy download and removal.
#include <memory>
#include <optional>

#include "coa_share/coa_share.h"
#include "core/clock.h"
#include "core/text.h"
#include "custom_coa/for_customer.h"
#include "custom_coa/sent.h"
#include "customers/filed.h"
#include "customers/read.h"
#include "customers/requests.h"
#include "db/db.h"
#include "exchange/privacy/requests.h"
#include "files/access.h"
#include "files/kinds.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "page_context/context.h"
#include "page_context/stored.h"
#include "page_context/toolkit.h"
#include "pages/customers/routes.h"
#include "pages/shared/compose.h"
#include "pages/shared/documents.h"
#include "site/viewer.h"

namespace kr::pages::routes_customers {

using web::Request;
using web::Response;

namespace {

// Without an anchor the `_anchor` value is left out altogether, so the address has no fragment and
// the page opens at its top.
std::string page_of(Request& req, const Value& id, const std::string& anchor = "") {
  Map values{{"customer_id", id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("customer_detail", std::move(values));
}

// Only the exact word "activity" selects that mode; a missing or unknown value falls back to
// "open".
std::string mode_of(Request& req) { return req.args.value("mode") == "activity" ? "activity" : "open"; }

// The files posted under `field`, in order, without the empty parts.
std::vector<const web::UploadedFile*> posted_files(Request& req, std::string_view field) {
  // The pointers look into the request's own uploads and do not own them, so they are good only
  // while the request lives.
  std::vector<const web::UploadedFile*> out;
  // A browser sends a part with an empty file name when no file was chosen. Skipping those lets
  // callers take an empty list as "nothing selected".
  for (const auto& f : req.files())
    if (f && f->field() == field && !f->filename().empty()) out.push_back(f.get());
  return out;
}

// A filed document's row; 404 when it is not this customer's.
Map filed_or_404(db::Connection& c, customers::Filed kind, const std::string& customer_id, int64_t fid) {
  // The lookup takes the customer as well as the file id, so another customer's file id in the
  // address ends in the 404.
  auto row = customers::filed_row(c, kind, customer_id, fid);
  if (!row) throw web::HttpError(404);
  return std::move(*row);
}

// Serves a filed document inline, or as an attachment with ?download=1,
// under "<customer>-<what>-<id><ext>".
Response serve_filed(Request& req, const Map& row, const files::fs::path& root, const std::string& what) {
  files::fs::path path;
  // `root` must be the folder of the row's own kind, since the stored name is resolved under it. A
  // name that path_of rejects is answered as not found.
  try {
    path = files::path_of(row.get("stored_name").text_or_empty(), root);
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  // The download name is built from the row, not taken from the upload; only the extension of the
  // sent name survives. For customer C12, file 7, sent as scan.pdf, a certificate is served as
  // "C12-tax-certificate-7.pdf".
  const std::string name = row.get("customer_id").str() + "-" + what + "-" + row.get("id").str() +
                           files::ext_of(row.get("filename").text_or_empty());
  return page_context::send_stored(req, path, row.get("mime").text_or_empty(), name, req.args.value("download") == "1");
}

// Deletes a filed document's row, commits, then removes its file when no
// row names it any more; back to the customer page at `anchor`.
Response delete_filed(Request& req, const Map& row, customers::Filed kind, const files::fs::path& root,
                      const std::string& message, const std::string& anchor) {
  // The caller has loaded `row` beforehand, so its customer_id is still at hand for the redirect
  // once the stored row is gone.
  customers::remove_filed(req.conn(), kind, row, root);
  web::flash(req, message, "ok");
  return Response::redirect(page_of(req, row.get("customer_id"), anchor));
}

// Files each document posted under `field` with `save`, flashing "<what>
// not added: <file name>: <why>" for a refusal, and hands each stored
// record, as the row's values with customer_id, uploaded_by and
// uploaded_at, to `keep` with the file's name as sent.
template <class Save, class Keep>
void file_each(Request& req, std::string_view field, const std::string& customer_id, const std::string& what, Save save,
               Keep keep) {
  // Worked out once, so all files of one post carry the same uploader.
  const Value by = customers::uploader(site::viewer_of(req));
  for (const auto* f : posted_files(req, field)) {
    files::Record rec;
    try {
      // The file is saved before `keep` gets its record, so a refused file never reaches a row.
      // Only an UploadError is handled here, and it skips just that file; any other exception ends
      // the whole batch.
      rec = save(customer_id, files::posted(*f));
    } catch (const files::UploadError& e) {
      web::flash(req, what + " not added: " + f->filename() + ": " + e.what(), "error");
      continue;
    }
    // Nothing is committed here: `keep` writes the row, and the caller commits once the loop is
    // over.
    keep(Map{{"filename", Value(rec.filename)},
             {"stored_name", Value(rec.stored_name)},
             {"mime", Value(rec.mime)},
             {"size_bytes", Value(rec.size_bytes)},
             {"sha256", Value(rec.sha256)},
             {"customer_id", Value(customer_id)},
             {"uploaded_by", by},
             {"uploaded_at", Value(clock::now_iso())}},
         f->filename());
  }
}

// Returns the id as stored, and callers use that instead of the text from the address for rows,
// files and links.
std::string customer_of(db::Connection& c, const std::string& customer_id) {
  auto id = customers::stored_id(c, customer_id);
  if (!id) throw web::HttpError(404);
  return std::move(*id);
}

}  // namespace

// ---------------------------------------------------------------- statements

Response customer_statement(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto cust = customers::view_row(c, customer_id);
  if (!cust) throw web::HttpError(404);
  const std::string mode = mode_of(req);
  // The open invoices are numbered before the statement's context is built, so the context is read
  // after that step. Keep this order; the emailed statement follows it too.
  _number_open_invoices(req, cust->get("customer_id").str());
  return req.app().render(req, "statement.html", _statement_context(c, *cust, mode, &req.g));
}

Response customer_email_statement(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto cust = customers::view_row(c, customer_id);
  if (!cust) throw web::HttpError(404);
  const Value id = cust->get("customer_id");
  _number_open_invoices(req, id.str());
  // The parts of `e` are moved into the compose arguments below, so `e` is spent after that.
  StatementEmail e = _statement_email(c, *cust, &req.g);
  ComposeArgs a;
  a.kind = "statement";
  a.ctx = std::move(e.record);
  a.values = std::move(e.values);
  a.text_summary = std::move(e.summary);
  // A customer without an email address gives an empty default recipient; the page is still
  // offered.
  a.to_default = cust->get("email").truthy() ? cust->get("email").str() : std::string();
  a.back = page_of(req, id);
  a.customer_id = id.str();
  const Value row = *cust;
  // The PDF is handed over as a function, to be made only when it is called. It has its own copy
  // of the row but only references to the connection and the request, so it must not be kept
  // beyond this request. It is the "open" statement whatever `mode` the address carries.
  a.pdf = [&c, &req, row] { return _statement_pdf(c, row, "open", &req.g); };
  return _compose(req, std::move(a));
}

// ---------------------------------------------------------------- tax-exempt certificates

Map _tax_cert_or_404(db::Connection& c, const std::string& customer_id, int64_t fid) {
  // The kind is fixed here, so a file id is looked up among the certificates only and not among
  // the signed copies.
  return filed_or_404(c, customers::Filed::tax_certificate, customer_id, fid);
}

Response tax_cert_add(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const std::string id = customer_of(c, customer_id);
  // There is no early return: the loop below finds the same empty list, nothing is added, and the
  // customer page shows just this error.
  if (posted_files(req, "certificate").empty()) web::flash(req, "No file was selected.", "error");
  const auto root = files::roots()->tax_cert;
  int added = 0;
  file_each(req, "certificate", id, "Certificate", files::save_tax_cert, [&](Map row, const std::string& sent) {
    // A false result means the certificate is already on file. It is reported under the name it
    // was sent with and not counted, while the remaining files carry on.
    if (customers::add_tax_certificate(c, row, root))
      ++added;
    else
      web::flash(req, "Certificate not added: " + sent + " is already on file.", "error");
  });
  // One commit covers every certificate of the post. An exception that escapes the loop skips it.
  c.commit();
  // The count covers certificates really added, so one new file beside one duplicate gives "Added
  // 1 tax-exempt certificate." and an error for the other. With none added, only the errors show.
  if (added > 0)
    web::flash(req, "Added " + std::to_string(added) + " tax-exempt certificate" + (added == 1 ? "" : "s") + ".", "ok");
  return Response::redirect(page_of(req, Value(id), "tax-certificates"));
}

Response tax_cert(Request& req, const std::string& customer_id, int64_t fid) {
  db::Connection& c = req.conn();
  const Map row = _tax_cert_or_404(c, customer_id, fid);
  return serve_filed(req, row, files::roots()->tax_cert, "tax-certificate");
}

Response tax_cert_delete(Request& req, const std::string& customer_id, int64_t fid) {
  // The row is looked up while the arguments are prepared, so a file that isn't this customer's
  // ends in 404 before anything is deleted.
  return delete_filed(req, _tax_cert_or_404(req.conn(), customer_id, fid), customers::Filed::tax_certificate,
                      files::roots()->tax_cert, "Tax-exempt certificate deleted.", "tax-certificates");
}

// ---------------------------------------------------------------- research-use agreements

Map _ruo_file_or_404(db::Connection& c, const std::string& customer_id, int64_t fid) {
  return filed_or_404(c, customers::Filed::ruo_copy, customer_id, fid);
}

// Stores the posted signed copies under an agreement that must already have its id, and returns
// how many were kept. The commit runs even when no file was posted, so it also completes whatever
// the caller had left pending on this connection.
int _save_ruo_copies(Request& req, db::Connection& c, int64_t agreement_id, const std::string& customer_id) {
  int stored = 0;
  file_each(req, "signed_copy", customer_id, "Signed copy", files::save_ruo_copy, [&](Map row, const std::string&) {
    customers::add_ruo_copy(c, agreement_id, std::move(row));
    ++stored;
  });
  c.commit();
  return stored;
}

Response ruo_add(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto cust = customers::stored_row(c, customer_id);
  if (!cust) throw web::HttpError(404);
  const Value id = cust->get("customer_id");
  const std::string back = page_of(req, id, "ruo");
  Map data = db::clean("ruo_agreements", req.form().to_map());
  // Set after the form's fields, so that the customer of the address and the present time replace
  // anything the form sent under these names.
  data.set("customer_id", id);
  data.set("recorded_at", Value(clock::now_iso()));
  // Today is filled in before the date is checked, so a blank date is accepted while text that is
  // no date, such as "soon", is refused. Nothing has been stored by then.
  if (!data.get("accepted_date").truthy()) data.set("accepted_date", Value(clock::today()));
  if (!helpers::iso_day(data.get("accepted_date").str())) {
    web::flash(req, "Enter the date accepted as a date, e.g. 2026-09-24.", "error");
    return Response::redirect(back);
  }
  if (!data.get("method").truthy()) data.set("method", Value("Other"));
  // The agreement goes in first because its copies are stored under its id. A refused copy does
  // not undo it: the agreement stays recorded, the refusal is flashed, and the closing message
  // leaves out "with its signed copy".
  const int64_t rid = customers::add_agreement(c, data);
  const int copies = _save_ruo_copies(req, c, rid, id.str());
  web::flash(req,
             "Research-use agreement recorded for " + cust->get("name").str() +
                 (copies > 0 ? " with its signed copy" : "") + ".",
             "ok");
  return Response::redirect(back);
}

Response ruo_file(Request& req, const std::string& customer_id, int64_t fid) {
  db::Connection& c = req.conn();
  const Map row = _ruo_file_or_404(c, customer_id, fid);
  return serve_filed(req, row, files::roots()->ruo, "research-use-agreement");
}

Response ruo_file_delete(Request& req, const std::string& customer_id, int64_t fid) {
  return delete_filed(req, _ruo_file_or_404(req.conn(), customer_id, fid), customers::Filed::ruo_copy,
                      files::roots()->ruo, "Signed copy deleted.", "ruo");
}

Response ruo_delete(Request& req, int64_t rid) {
  // The address names only the agreement, so the removal itself tells whose it was, which the
  // redirect needs. No customer back means there was no such record.
  const auto customer = customers::remove_agreement(req.conn(), rid, files::roots()->ruo);
  if (!customer) throw web::HttpError(404);
  web::flash(req, "Agreement record removed.", "ok");
  return Response::redirect(page_of(req, *customer, "ruo"));
}

// ---------------------------------------------------------------- COAs by email

Response customer_email_coas(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto cust = customers::stored_row(c, customer_id);
  if (!cust) throw web::HttpError(404);
  const Value id = cust->get("customer_id");
  const Value name = cust->get("name");
  List groups;
  // Groups without a file are dropped here, so the emptiness test, the email text and the
  // attachments all work on the same list.
  for (auto& g : coa_share::customer_groups(c, id))
    if (!g.get("files").as_list().empty()) groups.push_back(std::move(g));
  const List custom = custom_coa::for_customer(c, id);
  // Either kind is enough to go on: a customer with custom COAs but no published ones still gets
  // the compose page.
  if (groups.empty() && custom.empty()) {
    web::flash(req, "No published COAs for the batches " + name.str() + " has received yet.", "warn");
    return Response::redirect(page_of(req, id));
  }
  // A null name is passed on as no name at all, so that its printed form does not end up in the
  // email's text.
  auto [subject, body] = coa_share::email_text(c, groups, name.is_none() ? std::nullopt : std::optional(name.str()),
                                               std::nullopt, custom, std::nullopt);
  // Counted as they will go: files the cap leaves out (by their stored
  // sizes) are not among them, and the page names them.
  const coa_share::Fit fit = coa_share::email_fits(groups, custom);
  const auto n = fit.going;
  // This forecast is shown only when the page is opened. On a post, on_sent reports what was
  // really left out, and flashing here too would say it twice.
  if (req.method != "POST" && !fit.left_out.empty())
    web::flash(req,
               "Too large to attach with the rest (20 MB in all), so left out: " + text::join(fit.left_out, ", ") + ".",
               "warn");

  struct Outcome {
    std::vector<int64_t> sent_ids;
    std::vector<std::string> too_big, unreadable, custom_missing, custom_too_big;
  };
  // The two functions below share this record: `files` fills it while building the attachments,
  // and on_sent reads it afterwards. If `files` is never called, the lists stay empty, so no COA
  // is marked as sent and no warning appears.
  auto out = std::make_shared<Outcome>();
  ComposeArgs a;
  a.kind = "coas";
  a.to_default = cust->get("email").truthy() ? cust->get("email").str() : std::string();
  a.back = page_of(req, id);
  a.customer_id = id.str();
  // The label counts what the cap lets through. With three files going and custom COAs on the list
  // it reads "Attach the COA files (3, with their custom COAs)".
  a.plain = PlainText{
      subject, body,
      "Attach the COA files (" + std::to_string(n) + (custom.empty() ? "" : ", with their custom COAs") + ")"};
  // The groups and the custom list are captured as copies, so this function does not depend on the
  // locals around it.
  a.files = [groups, custom, out] {
    coa_share::Attachments pub = coa_share::attachments(groups);
    // The published files are packed first and the custom COAs get only the room they leave. When
    // space runs short, custom COAs therefore give way to published ones. Changing the order would
    // change which files are dropped.
    coa_share::CustomAttachments own = coa_share::custom_attachments(custom, pub.room);
    out->too_big = std::move(pub.too_big);
    out->custom_too_big = std::move(own.too_big);
    out->unreadable = std::move(pub.unreadable);
    out->custom_missing = std::move(own.missing);
    out->sent_ids = std::move(own.sent_ids);
    std::vector<mailer::Part> parts = std::move(pub.parts);
    // The custom COAs are appended after the published files, so the parts keep that order in the
    // email.
    for (auto& p : own.parts) parts.push_back(std::move(p));
    return parts;
  };
  // Meant to run once the email has gone, with the addresses it went to. It refers to the
  // connection and the request directly, so it has to be called within this request.
  a.on_sent = [&c, &req, out](const std::vector<std::string>& addresses) {
    // Only the custom COAs whose file went are stamped as sent.
    custom_coa::mark_sent(c, out->sent_ids, addresses);
    if (!out->too_big.empty())
      web::flash(req, "Left out as too large to attach (20 MB in all): " + text::join(out->too_big, ", ") + ".",
                 "warn");
    if (!out->unreadable.empty())
      web::flash(req, "Left out, file missing or unreadable: " + text::join(out->unreadable, ", ") + ".", "warn");
    // Custom COAs get warnings of their own because being left out also leaves them unmarked, so
    // they still count as not sent.
    if (!out->custom_too_big.empty())
      web::flash(req,
                 "Custom COAs left out as too large to attach (20 MB in all), not marked as sent: " +
                     text::join(out->custom_too_big, ", ") + ".",
                 "warn");
    if (!out->custom_missing.empty())
      web::flash(req,
                 "Custom COAs left out (file missing or unreadable), not marked as sent: " +
                     text::join(out->custom_missing, ", ") + ".",
                 "warn");
  };
  // Both opening the page and posting it end here; `a` is moved, so nothing may use it afterwards.
  return _compose(req, std::move(a));
}

// ---------------------------------------------------------------- privacy requests

Response customer_export(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const std::string id = customer_of(c, customer_id);
  // The archive comes back whole in memory with its file name, and the bytes are moved into the
  // response.
  auto [name, bytes] = customers::export_details(c, id, site::viewer_of(req));
  return Response::download(name, "application/zip", std::move(bytes));
}

Response customer_remove_details(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto cust = customers::stored_row(c, customer_id);
  if (!cust) throw web::HttpError(404);
  const std::string id = cust->get("customer_id").str();
  // Case and surrounding spaces are forgiven on the typed side, and case on the stored one, so "
  // c12 " confirms C12. An empty box does not match a customer number, and the removal is refused.
  const std::string typed = text::lower(text::strip(req.form().value("confirm")));
  if (typed != text::lower(id)) {
    web::flash(req, "Nothing removed: type the customer number (" + id + ") in the box to confirm.", "error");
    return Response::redirect(page_of(req, Value(id), "privacy"));
  }
  // Reached only after the typed number has matched. The id was copied out of the row beforehand,
  // so the message and the redirect do not rely on details that are now removed.
  const privacy::Removal removed = customers::remove_details(c, id, page_context::_who(site::viewer_of(req)));
  // The number of orders comes from the removal's own counts: one gives "Their 1 order and the
  // money stay", two give "Their 2 orders".
  const int64_t orders = removed.counts.get("orders").as_int();
  web::flash(req,
             "Personal details removed for " + id + ". Their " + std::to_string(orders) + " order" +
                 (orders == 1 ? "" : "s") + " and the money stay. A backup was taken first.",
             "ok");
  return Response::redirect(page_of(req, Value(id)));
}

}  // namespace kr::pages::routes_customers
