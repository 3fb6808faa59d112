// kr::pages::routes_customers: the customer pages, so far the new-customer
// form. Opened for an order (for_order), the new customer goes onto that
// order with their price list and tax rate, and the person goes back to the
// order (or, with steps, to its items step).
#pragma once

#include "web/app.h"

namespace kr::pages::routes_customers {

// Registers the customer pages built so far.
void register_routes(web::App& app);

// GET: the form; POST: makes the customer (a one-time form).
web::Response customer_new(web::Request& req);

// Refused when no name was typed.
inline constexpr const char* NAME_NEEDED = "Nothing saved: enter the customer's name.";

}  // namespace kr::pages::routes_customers
