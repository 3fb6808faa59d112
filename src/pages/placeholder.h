// The answer of a page whose address exists before the page itself does:
// links, menus and permission tests can name it, and opening it says it
// isn't built yet (501).
#pragma once

#include "web/app.h"

namespace kr::pages {

web::Response not_built(web::Request& req);

}  // namespace kr::pages
