// The order area's money handlers: payments with their proofs, refunds and
// returns, an overpayment kept as store credit, and removing a refund or a
// row of store credit given or taken off by hand. Each answers with flashed
// messages and a redirect, the refund form also with its page.
#pragma once

#include <cstdint>
#include <string>

#include "web/app.h"

namespace kr::pages::routes_orders {

// POST /orders/<order_id>/payments
web::Response payment_add(web::Request& req, const std::string& order_id);
// GET, POST /orders/<order_id>/refund
web::Response order_refund(web::Request& req, const std::string& order_id);
// POST /orders/<order_id>/overpaid-credit
web::Response order_overpaid_credit(web::Request& req, const std::string& order_id);
// POST /refunds/<rid>/delete
web::Response refund_delete(web::Request& req, int64_t refund_id);
// POST /credit/<cid>/delete
web::Response credit_delete(web::Request& req, int64_t credit_id);

}  // namespace kr::pages::routes_orders
