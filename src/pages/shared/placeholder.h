// A page group's table of addresses, and the answer of a page whose address
// exists before the page itself does: links, menus and permission tests can
// name it, and opening it says it isn't built yet (501).
#pragma once

#include <string>
#include <vector>

#include "web/app.h"

namespace kr::pages {

web::Response not_built(web::Request& req);

// One address of a page group's table: its rule, endpoint and methods.
struct RouteRow {
  const char* rule;
  const char* endpoint;
  std::vector<std::string> methods;
};

// One address of a page group with the handler that answers it.
struct Route {
  const char* rule;
  const char* endpoint;
  std::vector<std::string> methods;
  web::Handler handler;
};

// A handler of an address with one part in it, handed over as text
// (`view_arg`) or as a whole number (`int_view_arg`).
web::Handler with_text(web::Response (*h)(web::Request&, const std::string&), const char* arg);
web::Handler with_int(web::Response (*h)(web::Request&, int64_t), const char* arg);

// Registers every row of a group's table, in order.
void add_routes(web::App& app, const std::vector<Route>& table);

}  // namespace kr::pages
