// The hooks of app_effects.h, shared between its source files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "web/app.h"

namespace kr::web {

void refill_context(Request& req, Map& ctx);
void daily_cleanup(Request& req);
void daily_lot_statuses(Request& req);
void lock_what_they_cant_use(Request& req, Response& resp);
// Flashes "<lot> is now <status> (<why>)." for the first five, then how many more.
void tell_status_changes(Request& req, const std::vector<std::array<std::string, 3>>& told);

}  // namespace kr::web
