// The hooks of app_effects.h, shared between its source files.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "web/app.h"

namespace kr::site::internal {

void refill_context(web::Request& req, Map& ctx);
// Held around each request: takes the request's claimed one-time code off
// the list of codes at work when the request is done.
std::shared_ptr<void> once_scope(web::Request& req);
void daily_cleanup(web::Request& req);
void daily_lot_statuses(web::Request& req);
void lock_what_they_cant_use(web::Request& req, web::Response& resp);
// Flashes "<lot> is now <status> (<why>)." for the first five, then how many more.
void tell_status_changes(web::Request& req, const std::vector<std::array<std::string, 3>>& told);

}  // namespace kr::site::internal
