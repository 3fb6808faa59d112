// What the order page files share.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_orders::internal {

inline std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

inline List rows(const std::vector<db::Row>& in) {
  List out;
  out.reserve(in.size());
  for (const auto& r : in) out.push_back(r.to_value());
  return out;
}

// The order page of an order id.
inline std::string order_page(web::Request& req, const Value& order_id) {
  return req.app().url_for("order_detail", Map{{"order_id", order_id}});
}

}  // namespace kr::pages::routes_orders::internal
