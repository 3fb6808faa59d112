#include "pages/shared/change.h"

#include <cassert>

#include "db/db.h"
#include "page_context/pushes.h"
#include "site/effects.h"

namespace kr::pages {

Change::Change(web::Request& req) : req_(req), conn_(req.conn()) {}

std::optional<web::Response> Change::claim() {
  // Claiming commits: a write made before it would be committed with it,
  // past any later refusal.
  assert(!conn_.in_transaction() && "an order change wrote before claiming its one-time code");
  if (auto again = site::once_claim(req_)) return again;
  claimed_ = req_.once_claimed.has_value();
  return std::nullopt;
}

void Change::lock() { db::_write_lock(conn_); }

web::Response Change::refuse(const std::string& message, const std::string& to) {
  // Nothing of a refused change stays; giving the code back commits, so the
  // change goes first.
  conn_.rollback();
  if (claimed_) site::once_release(req_);
  req_.refused = true;
  web::flash(req_, message, "error");
  return web::Response::redirect(to);
}

void Change::commit(const std::string& target) {
  if (claimed_)
    site::once_done(req_, target);
  else
    conn_.commit();
}

void Change::rebuild(const calc::Ids& orders) { calc::regenerate_movements(conn_, orders); }

void Change::tell_woo() { page_context::_woo_push_soon(&req_); }

void Change::tell_ezformz(std::string_view order_id) { page_context::_ezformz_push_soon(&req_, order_id); }

void Change::say(const std::string& message, const std::string& category) { web::flash(req_, message, category); }

web::Response Change::go(const std::string& target) { return web::Response::redirect(target); }

}  // namespace kr::pages
