// The COA document library and the serving of stored COA documents.
#include "backups/backups.h"
#include "core/text.h"
#include "files/access.h"
#include "files/files.h"
#include "lots/coa_pages.h"
#include "page_context/stored.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"

namespace kr::pages::routes_coa {

namespace internal {

Map _document_or_404(web::Request& req, int64_t doc_id) {
  auto row = lots::coa_document(req.conn(), doc_id);
  if (!row) throw web::HttpError(404);
  // Moved out of the optional, which ends with this function, so the row is not copied.
  return std::move(*row);
}

std::optional<web::Response> _stored_file(web::Request& req, const Map& row, bool as_attachment) {
  files::fs::path path;
  try {
    // Called without a folder, unlike _custom_coa_path, so the name is resolved in the store's
    // default place.
    path = files::path_of(row.get("stored_name").text_or_empty());
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  std::error_code ec;
  // A missing file is reported as none and not as a 404, which leaves the caller free to explain
  // it. _send_document does so through _file_gone.
  if (!files::fs::is_regular_file(path, ec)) return std::nullopt;
  return page_context::send_stored(req, path, row.get("mime").text_or_empty(), row.get("filename").text_or_empty(),
                                   as_attachment);
}

web::Response _send_document(web::Request& req, const Map& row, bool as_attachment) {
  if (auto sent = _stored_file(req, row, as_attachment)) return std::move(*sent);
  return _file_gone(req, row);
}

// Changes nothing in the database: the row stays listed.
web::Response _file_gone(web::Request& req, const Map& row) {
  const std::string stored = row.get("stored_name").text_or_empty();
  web::flash(req,
             text::fill("{} is listed, but the file itself is gone from the COA folder. Upload it again. {}",
                        {row.get("filename").text_or_empty(), backups::find_file_help("COAs", stored)}),
             "error");
  return web::Response::redirect(_lot_page(req, row));
}

std::string _lot_page(web::Request& req, const Map& row) {
  const std::string lot_id = row.get("lot_id").text_or_empty();
  // A lot page needs an id to build its address, so an empty lot_id has to be caught first.
  if (lot_id.empty()) return req.app().url_for("coa_documents");
  return req.app().url_for("lot_detail", Map{{"lot_id", Value(lot_id)}});
}

}  // namespace internal

web::Response coa_documents(web::Request& req) {
  db::Connection& c = req.conn();
  // The file count and the byte total come from this one measurement, so the page shows a matching
  // pair.
  const files::StoreSize size = files::store_size();
  return req.app().render(req, "coa_documents.html",
                          Map{{"rows", Value(lots::coa_document_rows(c))},
                              {"file_count", Value(size.files)},
                              {"store_bytes", Value(size.bytes)},
                              {"store_dir", Value(files::roots()->store.string())},
                              {"lots", Value(lots::coa_document_lots(c))}});
}

web::Response coa_document_view(web::Request& req, int64_t doc_id) {
  const Map row = internal::_document_or_404(req, doc_id);
  const Value name = row.get("filename");
  const std::string text = name.text_or_empty();
  // A filename that isn't a string is passed as none, which keeps it distinct from an empty name.
  // `text` is a named local because the view points into it and must not outlive it.
  const bool inline_ok = files::is_inline_safe(name.is_string() ? std::optional<std::string_view>(text) : std::nullopt);
  // The answer is turned round here: what may not be shown inline is sent as an attachment.
  return internal::_send_document(req, row, !inline_ok);
}

web::Response coa_document_download(web::Request& req, int64_t doc_id) {
  // Skips the inline check that coa_document_view makes, since a download is an attachment for
  // every kind of file.
  return internal::_send_document(req, internal::_document_or_404(req, doc_id), true);
}

}  // namespace kr::pages::routes_coa
