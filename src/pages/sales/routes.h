// kr::pages::routes_sales: the owner's pages for the business's sales
// people (the list and the add form, one person's page and settings) and
// each sales person's own pages under /my (home, stock, customers), with
// the layout every page of a sales person's sign-in is drawn in.
#pragma once

#include "web/app.h"

namespace kr::pages::routes_sales {

// Registers the sales people pages in the order of their table, the
// layout variables every template sees (page_layout, sales_me,
// own_sales_on, sales_signed_in) and the template global sales_waiting.
void register_routes(web::App& app);

}  // namespace kr::pages::routes_sales
