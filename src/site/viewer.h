// The person a request is answered for, as the value libraries are given.
#pragma once

#include "access/viewer.h"
#include "web/http.h"

namespace kr::site {

// The viewer of a request: whoever its sign-in gate found (none before the
// gate has run, or on a public page nobody is signed in to).
access::Viewer viewer_of(const web::Request& req);

}  // namespace kr::site
