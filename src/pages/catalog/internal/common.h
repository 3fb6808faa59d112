// What the Catalog and pricing page files share.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::catalog::internal {

inline std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

inline List rows(const std::vector<db::Row>& in) {
  List out;
  out.reserve(in.size());
  for (const auto& r : in) out.push_back(r.to_value());
  return out;
}

// A refusal: flashed as an error, nothing the request wrote stays.
inline web::Response refuse(web::Request& req, const std::string& message, const std::string& to) {
  req.refused = true;
  web::flash(req, message, "error");
  return web::Response::redirect(to);
}

}  // namespace kr::pages::catalog::internal
