// What the Catalog and pricing page files share.
#pragma once

#include <string>

#include "web/app.h"

namespace kr::pages::catalog::internal {

// A refusal: flashed as an error, nothing the request wrote stays.
inline web::Response refuse(web::Request& req, const std::string& message, const std::string& to) {
  req.refused = true;
  web::flash(req, message, "error");
  return web::Response::redirect(to);
}

}  // namespace kr::pages::catalog::internal
