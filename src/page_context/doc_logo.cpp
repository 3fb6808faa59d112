/*
 * Turns the stored logo settings into either the image's bytes, for documents that carry it, or an
 * address, for pages that link to it. Both paths read the business's values first, then let
 * stores::brand_meta put a remembered store's in their place.
 */
#include "page_context/doc_logo.h"

#include <fstream>
#include <iterator>

#include "db/db.h"
#include "files/logos.h"
#include "stores/brand.h"
#include "web/app.h"

namespace kr::page_context {

std::optional<DocLogo> _doc_logo_inline(db::Connection& c, Map* request_g) {
  Map wanted;
  for (const char* k : {"logo_file", "logo_mime"}) wanted.set(k, db::get_meta(c, k));
  const Map meta = stores::brand_meta(c, std::move(wanted), request_g);
  const Value file = meta.get("logo_file");
  // Tested only after brand_meta, so the merged value decides, not the business's own.
  if (!file.truthy()) return std::nullopt;
  std::filesystem::path path;
  try {
    path = files::logo_fullpath(file.str());
  } catch (const files::UploadError&) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  DocLogo logo;
  // Stream-buffer iterators copy each byte as it is; formatted ones would skip whitespace bytes
  // and corrupt the image.
  logo.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  const Value mime = meta.get("logo_mime");
  logo.mime = mime.truthy() ? mime.str() : "image/png";
  return logo;
}

std::string logo_address(web::App& app, const Map& meta, const Value& store) {
  const Value ver = meta.get("logo_ver");
  Map values{{"v", Value(ver.truthy() ? ver.str() : std::string("1"))}};
  if (store.truthy()) values.set("store", store);
  // Without that route the path is built by hand: an empty logo_ver and no store give
  // /branding/logo?v=1.
  if (app.router().has("branding_logo")) return app.url_for("branding_logo", values);
  return "/branding/logo?" + web::encode_query(values);
}

// Never opens the file, so an address can come back where _doc_logo_inline finds nothing readable.
std::optional<std::string> _doc_logo_url_for_preview(web::Request& req) {
  db::Connection& c = req.conn();
  Map wanted;
  for (const char* k : {"logo_file", "logo_ver"}) wanted.set(k, db::get_meta(c, k));
  const Map meta = stores::brand_meta(c, std::move(wanted), &req.g);
  if (!meta.get("logo_file").truthy()) return std::nullopt;
  return logo_address(req.app(), meta, req.g.get("brand_store"));
}

}  // namespace kr::page_context
