// The business logo as the emails carry it inline and the PDF documents
// draw it: the only way document code reaches the stored logo file, always
// through the branding folder's containment.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"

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

}  // namespace kr::page_context
