/*
 * Queues a store price push under a fixed job name on the application's background worker, handing
 * over the request's database path instead of its open connection; outside a request it does
 * nothing.
 */
#include "helpers/pushes.h"

#include "db/db.h"
#include "site/effects.h"
#include "stores/catalog_links.h"
#include "web/app.h"

namespace kr::helpers {

namespace {

void soon(const char* name, void (*push)(db::Connection&)) {
  web::Request* req = web::App::current();
  if (!req) return;
  site::run_state(req->app()).background.soon(name, req->conn().path(), push);
}

}  // namespace

void _woo_prices_soon() { soon("woo-prices", stores::push_prices_everywhere); }

void _ezformz_prices_soon() { soon("ezformz-prices", stores::ezformz_push_prices); }

}  // namespace kr::helpers
