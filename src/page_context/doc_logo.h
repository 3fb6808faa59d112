// The business logo as the emails carry it inline and the PDF documents
// draw it: the only way document code reaches the stored logo file, always
// through the branding folder's containment.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::page_context {

inline constexpr const char* LOGO_CID = "logo@kestrum";

struct DocLogo {
  std::string cid = LOGO_CID;
  std::string mime;   // the stored logo_mime, else "image/png"
  std::string bytes;  // the whole file
};

// The stored logo (the store `request_g`, the request's own storage
// web::Request::g, remembers brings its own, through stores::brand_meta;
// null: the business's), or none: no logo stored, a
// name the branding folder refuses, or a file that can't be opened or read.
// Never throws for those; reads only.
std::optional<DocLogo> _doc_logo_inline(db::Connection& c, Map* request_g);

// The address pages show a logo at: branding_logo with `v` = the map's
// logo_ver ("1" when empty) and, for a store's own logo, `store`.
std::string logo_address(web::App& app, const Map& meta, const Value& store);

// The address of the same logo for a page shown in the program (the
// compose page's preview): logo_address of the stored logo, with the store
// remembered on this request; none when no logo is stored. Reads only.
std::optional<std::string> _doc_logo_url_for_preview(web::Request& req);

}  // namespace kr::page_context
