/*
 * Answers addresses whose page does not exist yet, adapts handlers that take one address part to
 * the general handler form, and registers a group's table.
 */
#include "pages/shared/placeholder.h"

namespace kr::pages {

web::Response not_built(web::Request& req) {
  return web::error_page(req, 501, "Not Built Yet", "This page isn't part of this version yet.");
}

web::Handler with_text(web::Response (*h)(web::Request&, const std::string&), const char* arg) {
  // The lambda keeps the pointer, not the text, so `arg` must outlive the route, as a literal
  // does.
  return [h, arg](web::Request& req) { return h(req, req.view_arg(arg)); };
}

web::Handler with_int(web::Response (*h)(web::Request&, int64_t), const char* arg) {
  return [h, arg](web::Request& req) { return h(req, req.int_view_arg(arg)); };
}

void add_routes(web::App& app, const std::vector<Route>& table) {
  for (const auto& r : table) app.route(r.rule, r.endpoint, r.methods, r.handler);
}

}  // namespace kr::pages
