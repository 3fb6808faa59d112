/*
 * Gives any request the same 501 error page.
 */
#include "pages/placeholder.h"

namespace kr::pages {

web::Response not_built(web::Request& req) {
  return web::error_page(req, 501, "Not Built Yet", "This page isn't part of this version yet.");
}

}  // namespace kr::pages
