// The store pushes a page starts after committing a change: the price
// pushes after a change that can move what a store charges (a retail price,
// a product created or saved), the order pushes after an order is shipped,
// refunded or cancelled here. Each returns at once: the push runs on the
// application's background worker with its own connection, never holding up
// the request, and a push asked for again before it starts runs once.
#pragma once

#include <string_view>

namespace kr::web {
class Request;
}

namespace kr::page_context {

// Each is queued on the background worker of the request's application,
// on the request's database. Without a request (null) the push is not
// queued (the counts still grow).

// The WooCommerce price push (background job "woo-prices").
void _woo_prices_soon(web::Request& req);
// The EZFormz price push (background job "ezformz-prices").
void _ezformz_prices_soon(web::Request& req);
// Tells the connected WooCommerce stores about orders shipped, refunded or
// cancelled here (background job "woo-push").
void _woo_push_soon(web::Request* req);
// Tells EZFormz about this order's change, when the order came from EZFormz
// (the hook decides; any other order is left alone).
void _ezformz_push_soon(web::Request* req, std::string_view order_id);

}  // namespace kr::page_context
