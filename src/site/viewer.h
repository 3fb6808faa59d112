// The person a request is answered for: the sign-in gate keeps them on the
// request as its principal, and these read them back, as the account or as
// the value libraries are given.
#pragma once

#include <memory>

#include "access/viewer.h"
#include "web/http.h"

namespace kr::site {

// Whoever the sign-in gate found for the request, or null (before the gate
// has run, or on a public page nobody is signed in to).
const access::User* user_of(const web::Request& req);
// The same, shared, for what keeps the person beyond the call.
std::shared_ptr<const access::User> shared_user_of(const web::Request& req);
// Makes `person` the request's signed-in person (null: nobody).
void set_user(web::Request& req, std::shared_ptr<const access::User> person);

// The viewer of a request: its person, as user_of finds them.
access::Viewer viewer_of(const web::Request& req);

}  // namespace kr::site
