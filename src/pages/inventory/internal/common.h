// What the inventory area's two files share.
#pragma once

#include <string>

#include "core/value.h"
#include "web/app.h"

namespace kr::pages::internal {

// A refusal of this request: the message flashed as "error", nothing the
// request wrote stays, and a redirect to `to`.
web::Response refuse(web::Request& req, const std::string& message, const std::string& to);

// Text of a stored value; none as "".
inline std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

}  // namespace kr::pages::internal
