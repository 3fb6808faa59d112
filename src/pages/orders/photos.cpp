// An order's packing photos: adding, showing and deleting them.
#include "orders/photos.h"

#include "files/access.h"
#include "files/files.h"
#include "page_context/context.h"
#include "page_context/stored.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/routes.h"
#include "site/viewer.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;
namespace fs = std::filesystem;

namespace {

bool fetch_caller(const Request& req) { return req.header("X-Requested-With") == "fetch"; }

// The way back to the order page's photo section: JSON {next} for the
// page's script, else a redirect.
Response _photos_back(Request& req, const Value& order_id) {
  const std::string next =
      req.app().url_for("order_detail", Map{{"order_id", order_id}, {"photos", Value(1)}}) + "#photos";
  if (fetch_caller(req)) return Response::json(Value(Map{{"next", Value(next)}}));
  return Response::redirect(next);
}

// The photo of that number on that order, or a 404: a photo is only ever
// reached through its own order.
Value _photo_or_404(db::Connection& c, const std::string& order_id, int64_t pid) {
  auto row = orders::photo_row(c, order_id, pid);
  if (!row) throw web::HttpError(404);
  return *row;
}

}  // namespace

Response order_photo_add(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const auto found = orders::stored_order_id(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value oid = *found;

  std::vector<files::Upload> uploads;
  for (const auto& f : req.files())
    if (f->field() == "photo" && !f->filename().empty()) uploads.push_back(files::posted(*f));
  if (uploads.empty()) {
    req.refused = true;
    web::flash(req, "No photo was selected.", "error");
    return _photos_back(req, oid);
  }

  const orders::PhotosAdded done = orders::add_photos(c, oid, uploads, site::viewer_of(req));
  const int added = done.added;
  if (added > 0)
    web::flash(req, "Added " + std::to_string(added) + " packing photo" + (added == 1 ? "" : "s") + ".", "ok");
  // With photos added the post is done, and a refused file is a warning
  // beside them; with none added the whole post was refused.
  if (added == 0) req.refused = true;
  for (const auto& p : done.problems) web::flash(req, "Not added: " + p, added > 0 ? "warn" : "error");
  return _photos_back(req, oid);
}

Response order_photo(Request& req, const std::string& order_id, int64_t pid) {
  db::Connection& c = req.conn();
  const Value row = _photo_or_404(c, order_id, pid);
  fs::path path;
  try {
    path = files::path_of(row.get("stored_name").text_or_empty(), files::roots()->photo);
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw web::HttpError(404);
  std::string ext = files::ext_of(row.get("filename").text_or_empty());
  if (ext.empty()) ext = ".jpg";
  const std::string name = row.get("order_id").text_or_empty() + "-photo-" + std::to_string(pid) + ext;
  return page_context::send_stored(req, path, row.get("mime").text_or_empty(), name, req.args.value("download") == "1");
}

Response order_photo_delete(Request& req, const std::string& order_id, int64_t pid) {
  db::Connection& c = req.conn();
  const Value row = _photo_or_404(c, order_id, pid);
  orders::delete_photo(c, row);
  web::flash(req, "Packing photo deleted.", "ok");
  return _photos_back(req, row.get("order_id"));
}

}  // namespace kr::pages::routes_orders
