// The receipts library: the list with its filters and upload form, filing,
// showing and downloading, editing, checking and removing a receipt.
#include "receipts/receipts.h"

#include <system_error>

#include "backups/backups.h"
#include "core/clock.h"
#include "core/text.h"
#include "files/access.h"
#include "files/kinds.h"
#include "page_context/stored.h"
#include "pages/money/routes.h"
#include "site/viewer.h"

namespace kr::pages::money {

using web::Request;
using web::Response;

namespace {

// The form's `next` when it is a place inside the application, else the
// library list.
std::string back_of(Request& req) {
  if (auto to = web::local(req, req.form().value("next"))) return *to;
  return req.app().url_for("receipts");
}

// Gives the handlers below a row they can use untested: an unknown id throws, which ends the
// request before any file is opened or record changed.
Map receipt_or_404(Request& req, int64_t rid) {
  auto row = receipts::receipt_row(req.conn(), rid);
  if (!row) throw web::HttpError(404);
  return std::move(*row);
}

// Shared by viewing and downloading, which differ only in `attachment`. The row supplies both
// names: `stored_name` finds the file on disk, `filename` is what the reader sees.
Response send_receipt(Request& req, const Map& row, bool attachment) {
  files::fs::path path;
  try {
    // A stored name that path_of refuses can't lead to a file, so it is answered as not found.
    path = files::path_of(row.get("stored_name").text_or_empty(), files::roots()->receipt);
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  std::error_code ec;
  // Unlike an unknown id this is no 404: the receipt is still listed, so the reader is sent to the
  // list and told how to put it right. The error code keeps the test from throwing when the file
  // can't be examined.
  if (!files::fs::is_regular_file(path, ec)) {
    web::flash(req,
               text::fill("{} is on the list, but the file is missing from the Receipts folder. Upload it again.",
                          {row.get("filename").text_or_empty()}),
               "error");
    return Response::redirect(req.app().url_for("receipts"));
  }
  return page_context::send_stored(req, path, row.get("mime").text_or_empty(), row.get("filename").text_or_empty(),
                                   attachment);
}

}  // namespace

// Shared by the expense form ("receipt"), the payment proofs ("proof") and the library's upload
// ("document"). An empty result means that no file was chosen, which the two upload handlers
// report and the expense form accepts.
std::vector<files::Upload> _posted_files(Request& req, std::string_view field) {
  std::vector<files::Upload> out;
  // The pointer is tested first, since the other two conditions read through it.
  for (const auto& f : req.files())
    if (f && f->field() == field && !f->filename().empty()) out.push_back(files::posted(*f));
  return out;
}

Response receipts_page(Request& req) {
  db::Connection& c = req.conn();
  // The same copy of the query filters the library and goes back to the template, so the filter
  // form can show what was asked.
  const Map args = req.args.to_map();
  receipts::Library lib = receipts::library(c, args, clock::today());
  const access::Viewer viewer = site::viewer_of(req);
  // The lists are moved out of `lib`, which isn't needed afterwards. can_delete asks for
  // everything can_file does plus "delete".
  Map ctx{{"rows", Value(std::move(lib.rows))},
          {"prefill", Value(std::move(lib.prefill))},
          {"total", Value(lib.total)},
          {"file_count", Value(lib.store.files)},
          {"store_bytes", Value(lib.store.bytes)},
          {"store_dir", Value(files::roots()->receipt.string())},
          {"args", Value(args)},
          {"years", Value(std::move(lib.years))},
          {"lots", Value(std::move(lib.lots))},
          {"expenses", Value(std::move(lib.expenses))},
          {"can_file", Value(viewer.can("edit_inventory") && viewer.can("view_money"))},
          {"can_delete", Value(viewer.can("edit_inventory") && viewer.can("view_money") && viewer.can("delete"))}};
  return req.app().render(req, "receipts.html", std::move(ctx));
}

// Nothing is filed until both the files and the fields have passed, so a refused form leaves
// neither a file nor a record behind.
Response receipt_upload(Request& req) {
  const std::string back = back_of(req);
  const auto uploads = _posted_files(req, "document");
  if (uploads.empty()) {
    web::flash(req, "No file was selected.", "error");
    return Response::redirect(back);
  }
  db::Connection& c = req.conn();
  const receipts::Checked checked = receipts::_receipt_fields(c, req.form().to_map());
  if (!checked.errors.empty()) {
    // Every problem is shown at once, so the form can be corrected in one go.
    for (const auto& e : checked.errors) web::flash(req, e, "error");
    return Response::redirect(back);
  }
  // One set of fields is applied to all the files sent together. Of three files one may be
  // skipped: the message then names the two saved, and the third gets its own error.
  const receipts::Filed filed = receipts::_file_receipts(c, uploads, checked.fields);
  c.commit();
  if (!filed.saved.empty()) web::flash(req, "Filed " + text::join(filed.saved, ", ") + ".", "ok");
  for (const auto& s : filed.skipped) web::flash(req, s, "error");
  return Response::redirect(back);
}

Response receipt_view(Request& req, int64_t rid) {
  const Map row = receipt_or_404(req, rid);
  // A kind that isn't on the inline list is sent as a download even from the viewing address.
  return send_receipt(req, row, !files::is_inline_safe(row.get("filename").text_or_empty()));
}

Response receipt_download(Request& req, int64_t rid) { return send_receipt(req, receipt_or_404(req, rid), true); }

// Serves the form on GET and saves it on POST. The row is fetched before the two part, so an
// unknown receipt is a 404 either way.
Response receipt_edit(Request& req, int64_t rid) {
  db::Connection& c = req.conn();
  const Map row = receipt_or_404(req, rid);
  if (req.method != "POST") {
    Map ctx{
        {"r", Value(row)}, {"lots", Value(receipts::lot_picks(c))}, {"expenses", Value(receipts::expense_picks(c))}};
    return req.app().render(req, "receipt_edit.html", std::move(ctx));
  }
  const receipts::Checked checked = receipts::_receipt_fields(c, req.form().to_map());
  if (!checked.errors.empty()) {
    for (const auto& e : checked.errors) web::flash(req, e, "error");
    // Leads back to this receipt's form and not to `next`, so the entry can be corrected; only a
    // successful save leaves the form.
    return Response::redirect(req.app().url_for("receipt_edit", Map{{"rid", Value(rid)}}));
  }
  receipts::update_fields(c, rid, checked.fields);
  c.commit();
  web::flash(req, "Saved " + row.get("filename").text_or_empty() + ".", "ok");
  return Response::redirect(back_of(req));
}

// Compares the file on disk with the sha256 kept in its row and turns the outcome into a message.
// It changes nothing in the records.
Response receipt_verify(Request& req, int64_t rid) {
  const Map row = receipt_or_404(req, rid);
  const std::string name = row.get("filename").text_or_empty();
  const std::string stored = row.get("stored_name").text_or_empty();
  std::string result;
  try {
    // Failures of the file system arrive as system_error. They become a result of their own that
    // no branch below names, so they end in the last one, "could not be read", as would any other
    // unexpected result.
    result = files::verify(stored, row.get("sha256").text_or_empty(), files::roots()->receipt);
  } catch (const std::system_error&) {
    result = "unreadable";
  }
  if (result == "ok")
    web::flash(req, text::fill("{} is the same file that was uploaded.", {name}), "ok");
  else if (result == "missing")
    web::flash(req,
               text::fill("{} is listed, but the file is gone from the Receipts folder. Upload it again. ", {name}) +
                   backups::find_file_help("Receipts", stored),
               "error");
  else if (result == "altered")
    web::flash(req,
               text::fill("{} has changed since it was uploaded (it isn't the same file any more). Upload the "
                          "original again.",
                          {name}),
               "error");
  else
    web::flash(req, text::fill("{} could not be read.", {name}), "error");
  return Response::redirect(back_of(req));
}

Response receipt_delete(Request& req, int64_t rid) {
  const Map row = receipt_or_404(req, rid);
  const std::string back = back_of(req);
  // `row` is a copy read beforehand, so the message can still name the file once the receipt is
  // gone.
  receipts::delete_receipt(req.conn(), row);
  web::flash(req, "Removed " + row.get("filename").text_or_empty() + ".", "ok");
  return Response::redirect(back);
}

}  // namespace kr::pages::money
