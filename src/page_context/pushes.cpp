#include "page_context/pushes.h"

#include "db/db.h"
#include "helpers/looking.h"
#include "site/effects.h"
#include "stores/catalog_links.h"
#include "stores/push.h"
#include "web/app.h"

namespace kr::page_context {

namespace {

void soon(web::Request* req, const std::string& name, site::Background::Job push) {
  if (!req) return;
  site::run_state(req->app()).background.soon(name, req->conn().path(), std::move(push));
}

}  // namespace

void _woo_prices_soon(web::Request& req) { soon(&req, "woo-prices", stores::push_prices_everywhere); }

void _ezformz_prices_soon(web::Request& req) { soon(&req, "ezformz-prices", stores::ezformz_push_prices); }

void _woo_push_soon(web::Request* req) {
  ++stores::push_counts().woo;
  soon(req, "woo-push", [](db::Connection& c) { stores::push_hooks().woo(c); });
}

void _ezformz_push_soon(web::Request* req, std::string_view order_id) {
  ++stores::push_counts().ezformz;
  // Named by the order, so that one order's waiting push never swallows
  // another's.
  soon(req, "ezformz-push " + std::string(order_id),
       [id = std::string(order_id)](db::Connection& c) { stores::push_hooks().ezformz(c, id); });
}

}  // namespace kr::page_context
