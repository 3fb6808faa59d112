// The answer of a page whose address exists before the page itself does:
// links, menus and permission tests can name it, and opening it says it
// isn't built yet (501).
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

}  // namespace kr::pages
