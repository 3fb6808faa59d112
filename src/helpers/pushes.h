// The store price pushes a page starts after committing a change that can
// move what a store charges (a retail price, a product created or saved).
// Each returns at once: the push runs on the application's background
// worker with its own connection, never holding up the request, and a push
// asked for again before it starts runs once.
#pragma once

namespace kr::helpers {

// The WooCommerce price push (background job "woo-prices").
void _woo_prices_soon();
// The EZFormz price push (background job "ezformz-prices").
void _ezformz_prices_soon();

}  // namespace kr::helpers
