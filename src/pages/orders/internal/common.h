// What the order page files share: the order page's address, where a change
// goes back to, and turning what the orders library says into flashed
// messages and refusals.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "orders/orders.h"
#include "site/effects.h"
#include "web/app.h"

namespace kr::pages::routes_orders::internal {

// The order page of an order id, opened at `anchor` when one is given.
inline std::string order_page(web::Request& req, const Value& order_id, const std::string& anchor = "") {
  Map values{{"order_id", order_id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("order_detail", std::move(values));
}

// The request's posted "next" when it is an address inside this
// application, else `fallback`.
inline std::string _order_back(web::Request& req, const std::string& fallback) {
  auto next = req.form().get("next");
  if (next)
    if (auto here = web::local(req, *next)) return *here;
  return fallback;
}

// The page part of a local address: `to` without its query or anchor.
inline std::string page_of(const std::string& to) { return to.substr(0, to.find_first_of("?#")); }

// A refused form of an order page: what was typed is kept for the page the
// refusal goes back to (`to`), which draws the form again with it and the
// message beside it.
inline void keep_typed_for(web::Request& req, const std::string& to) { site::keep_typed(req, page_of(to)); }

// The order pages' figures shared by many orders, kept until the data or
// the day changes.
inline orders::Keep keep_for(web::Request& req) {
  return [&app = req.app()](const std::string& name, const std::function<Value()>& work) {
    return site::cached(app, name, work);
  };
}

// Flashes each note, in order.
inline void say_all(web::Request& req, const orders::Notes& notes) {
  for (const auto& n : notes) web::flash(req, n.message, n.category);
}

// The refusal of a change to an order that holds a sales person's stock
// (orders::_held_refusal flashed as "error", the request marked refused)
// and a redirect to `back` (default: the posted local "next", else the
// order page). None when the order may change.
std::optional<web::Response> _held_refused(web::Request& req, db::Connection& conn, const std::string& order_id,
                                           const std::optional<std::string>& back = std::nullopt);

}  // namespace kr::pages::routes_orders::internal
