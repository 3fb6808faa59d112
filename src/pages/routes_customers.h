// kr::pages::routes_customers: the customer area, as far as it is built: the
// new-customer form and the statement download. Opened for an order
// (for_order), the new customer goes onto that order with their price list
// and tax rate, and the person goes back to the order (or, with steps, to
// its items step). The other customer pages answer 501 from the
// application's table.
#pragma once

#include <string>

#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_customers {

// Registers the customer pages built so far.
void register_routes(web::App& app);

// GET: the form; POST: makes the customer (a one-time form).
web::Response customer_new(web::Request& req);

// Refused when no name was typed.
inline constexpr const char* NAME_NEEDED = "Nothing saved: enter the customer's name.";

// Gives the customer's still-owing orders (not cancelled, balance due over
// half a cent) their invoice numbers, when the person may change orders
// and the request is not cross-site; commits once. Returns nothing.
void _number_open_invoices(db::Connection& c, const std::string& customer_id);

// The statement as a download: mode "activity" only when the query's
// `mode` is exactly that, else "open"; 404 for an unknown customer.
web::Response customer_statement_pdf(web::Request& req, const std::string& customer_id);

}  // namespace kr::pages::routes_customers
