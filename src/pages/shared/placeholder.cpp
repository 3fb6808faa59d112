#include "pages/shared/placeholder.h"

namespace kr::pages {

web::Response not_built(web::Request& req) {
  return web::error_page(req, 501, "Not Built Yet", "This page isn't part of this version yet.");
}

void add_routes(web::App& app, const std::vector<Route>& table) {
  for (const auto& r : table) app.route(r.rule, r.endpoint, r.methods, r.handler);
}

}  // namespace kr::pages
