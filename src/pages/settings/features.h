// The choice of which optional parts of the application are in use.
#pragma once

#include <string>
#include <vector>

#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_settings {

// GET and POST /settings/features (`first` "1", in the query or the form:
// the first-run questions). GET shows the four questions with the parts
// that already hold records marked; before the first save the first-run
// page pre-sets FEATURES_FIRST. POST stores the choice and when it was
// made, names what is now hidden, and goes on to 2-step set-up (first run,
// when asked and possible), the Welcome page (first run) or Settings.
web::Response features_page(web::Request& req);

// The parts that already hold records, in the questions' order.
std::vector<std::string> _features_in_use(db::Connection& c);

// Whether the person here can set up 2-step sign-in now: someone signed in
// with their own account, never the implicit owner of sign-in off.
bool _two_step_possible(const web::Request& req);

}  // namespace kr::pages::routes_settings
