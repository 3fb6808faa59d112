/*
 * Turns a change made on a page into named jobs for the application's background worker. The entry
 * points choose a job name, a hook and how failure is treated, then share one helper that passes
 * on the database path, not the request's connection. The WooCommerce price push is the exception
 * under testing, where it runs in place before the call returns.
 */
#include "page_context/pushes.h"

#include "core/log.h"
#include "db/db.h"
#include "helpers/looking.h"
#include "site/effects.h"
#include "stores/catalog_links.h"
#include "stores/push.h"
#include "web/app.h"

namespace kr::page_context {

namespace {

void soon(web::Request* req, const std::string& name, site::Background::Job push, site::Background::Kind kind = {}) {
  if (!req) return;
  site::run_state(req->app()).background.soon(name, req->conn().path(), std::move(push), std::move(kind));
}

}  // namespace

void _woo_prices_soon(web::Request& req) {
  auto push = [](db::Connection& c) { stores::push_hooks().woo_prices(c); };
  // A price push that fails leaves no line: the next check sends the prices.
  if (req.app().testing()) {
    // The connection is closed on both ways out, and a std::exception stops here, so a failed push
    // does not fail the page.
    try {
      auto conn = db::connect(req.conn().path());
      try {
        push(*conn);
      } catch (...) {
        conn->close();
        throw;
      }
      conn->close();
    } catch (const std::exception&) {
    }
    return;
  }
  soon(&req, "woo-prices", push, {.failed = {}, .quiet = true, .store = true});
}

void _ezformz_prices_soon(web::Request& req) { soon(&req, "ezformz-prices", stores::ezformz_push_prices); }

void _woo_push_soon(web::Request* req) {
  ++stores::push_counts().woo;
  soon(req, "woo-push", [](db::Connection& c) { stores::push_hooks().woo(c); },
       {.failed =
            [](const std::exception& e) {
              log::exception("Telling the store about a change here failed (the next check tries again)", e);
            },
        .store = true});
}

void _ezformz_push_soon(web::Request* req, std::string_view order_id) {
  ++stores::push_counts().ezformz;
  // Named by the order, so that one order's waiting push never swallows
  // another's.
  soon(req, "ezformz-push " + std::string(order_id),
       [id = std::string(order_id)](db::Connection& c) { stores::push_hooks().ezformz(c, id); });
}

}  // namespace kr::page_context
