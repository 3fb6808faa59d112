// The order list and its column picker, and the other order pages a person
// reads rather than changes (part of the order area, kr::pages::routes_orders).
#pragma once

#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_orders {

// GET /orders: the orders matching the query's filters (status, shipped,
// paid, code, store, q), newest first, at most LIST_LIMIT drawn unless
// `all` is set, with their count and money totals over every match
// (cancelled orders counted, never totalled), the orders still to ship, the
// codes to filter by, the orders lacking a research-use agreement and the
// person's column layout. Without a store filter or `all`, one statement
// reads at most LIST_LIMIT + 1 rows, its window sums giving the count and
// totals.
web::Response orders(web::Request& req);

// POST /orders/columns: the column picker of the order list.
web::Response order_columns(web::Request& req);

// GET /orders/<order_id>/pack: "Pick & Check", the page for packing and
// sending one order: the lines to tick, each lot's expiry, storage, COA
// flag and documents (a split lot's from its parent; all lots in one
// query), photos, reships, the research-use state, the shipped email and
// the next order of the ship queue. 404 for an unknown order.
web::Response order_pack(web::Request& req, const std::string& order_id);

// ---- the phone's new-order steps (steps.cpp) ----

// GET /orders/new/steps: the Customer step before there is an order.
web::Response order_steps_start(web::Request& req);
// GET /orders/<order_id>/steps/<step>: one of the steps customer, items,
// details, review; 404 for any other step or an unknown order.
web::Response order_steps(web::Request& req, const std::string& order_id, const std::string& step);
// POST /orders/<order_id>/steps/done: flashes "Order {} created." when the
// order was made in this browser session's steps (once), else "... saved.",
// and opens the order. 404 for an unknown order.
web::Response order_steps_done(web::Request& req, const std::string& order_id);

// The page of one step ("order_steps.html") for the order (a v_order row,
// or none before there is one): the customer search or recent customers,
// the items with their prices, kits, stock and lot choices, the codes,
// price lists and address, or the review's warnings.
web::Response _order_steps_page(web::Request& req, const Value& order, const std::string& step);

// The review's warnings, each (kind "bad" or "warn", text), in order: the
// customer (none, blocked, owing on other orders, no current research-use
// agreement, no address), no lines, short stock.
List _review_warnings(db::Connection& c, const Value& order, const Value& customer, const List& lines);

}  // namespace kr::pages::routes_orders
