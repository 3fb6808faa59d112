// The Company tab's logo: the upload, where it prints, its removal, and the
// file as pages and slips fetch it.
#include <set>
#include <string>

#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "files/logos.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "site/tables.h"
#include "slips/slips.h"
#include "stores/brand.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace logo_forms {

Response to_company_tab(Request& req, std::string_view anchor = "") {
  return Response::redirect(_settings(req.app(), "company") + std::string(anchor));
}

// The type a served logo is sent as, from its own extension only: a stored
// type could have been edited or restored from a crafted backup.
std::optional<std::string> served_type(const files::fs::path& path) {
  const std::string ext = text::lower(path.extension().string());
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  return std::nullopt;
}

}  // namespace logo_forms

Response settings_logo(Request& req) {
  const web::UploadedFile* up = req.file("logo");
  if (!up || up->filename().empty()) return _refuse(req, "No image was selected.", "company");
  db::Connection& c = req.conn();
  std::lock_guard<std::mutex> hold(files::logo_lock());
  files::LogoRecord rec;
  try {
    rec = files::save_logo(files::on_disk(up->path(), up->filename()));
  } catch (const files::UploadError& e) {
    return _refuse(req, e.what(), "company");
  }
  // Until the commit the earlier logo stays on disk beside the new one, so
  // a failure here leaves meta naming a file that is still there; the new
  // file goes again unless it took the earlier one's name.
  const std::string earlier = files::fs::path(db::get_meta(c, "logo_file").text_or_empty()).filename().string();
  try {
    db::set_meta(c, "logo_file", Value(rec.stored_name));
    db::set_meta(c, "logo_mime", Value(rec.mime));
    const int64_t ver = num::parse_int(db::get_meta(c, "logo_ver").text_or_empty()).value_or(0);
    db::set_meta(c, "logo_ver", Value(std::to_string(ver + 1)));
    c.commit();
  } catch (...) {
    if (rec.stored_name != earlier) files::remove_other_logos("logo", earlier.empty() ? "logo" : earlier);
    throw;
  }
  files::remove_other_logos("logo", rec.stored_name);
  web::flash(req, "Logo updated.", "ok");
  return logo_forms::to_company_tab(req);
}

Response settings_logo_use(Request& req) {
  db::Connection& c = req.conn();
  const std::vector<std::string> posted = req.form().getlist("place");
  const std::set<std::string> ticked(posted.begin(), posted.end());
  std::vector<std::string> labels;
  for (const auto& [key, label] : site::LOGO_PLACES()) {
    const bool on = ticked.count(key) > 0;
    if (on) labels.push_back(label);
    if (key == "slips") {
      Map tpl = slips::load(c);
      if (tpl.get("logo").truthy() != on) {
        tpl.set("logo", Value(on));
        slips::save(c, tpl);
      }
    } else {
      db::set_meta(c, "logo_on_" + key, Value(on ? "1" : "0"));
    }
  }
  c.commit();
  web::flash(
      req,
      "Logo set for: " + (labels.empty() ? std::string("nothing (no logo printed)") : text::join(labels, ", ")) + ".",
      "ok");
  return logo_forms::to_company_tab(req, "#logo-use");
}

Response settings_logo_delete(Request& req) {
  db::Connection& c = req.conn();
  {
    std::lock_guard<std::mutex> hold(files::logo_lock());
    files::delete_logo();
    db::set_meta(c, "logo_file", Value());
    db::set_meta(c, "logo_mime", Value());
    c.commit();
  }
  web::flash(req, "Logo removed — back to the default mark.", "ok");
  return logo_forms::to_company_tab(req);
}

Response branding_logo(Request& req) {
  db::Connection& c = req.conn();
  Map logo;
  for (const char* k : {"logo_file", "logo_mime"}) logo.set(k, db::get_meta(c, k));
  const std::optional<int64_t> store = num::parse_int(req.args.value("store"));
  if (store && *store != 0) logo = stores::with_brand(c, logo, *store);
  const Value file = logo.get("logo_file");
  if (!file.truthy()) throw web::HttpError(404);
  files::fs::path path;
  try {
    path = files::logo_fullpath(file.str());
  } catch (const files::UploadError&) {
    throw web::HttpError(404);
  }
  const std::optional<std::string> type = logo_forms::served_type(path);
  std::error_code ec;
  if (!type || !files::fs::is_regular_file(path, ec)) throw web::HttpError(404);
  Response r = Response::send_file(req, path, *type);
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Cache-Control", "public, max-age=86400");
  return r;
}

}  // namespace kr::pages::routes_settings
