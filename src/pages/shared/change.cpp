#include "pages/shared/change.h"

#include <cassert>

#include "db/db.h"
#include "page_context/pushes.h"
#include "site/effects.h"

namespace kr::pages {

Change::Change(web::Request& req) : req_(req), conn_(req.conn()) {}

std::optional<web::Response> Change::claim() {
  // The claim joins the open transaction: a write made before it would be
  // stored or dropped with the claim, whatever this change decides.
  assert(!conn_.in_transaction() && "an order change wrote before claiming its one-time code");
  return site::once_claim(req_);
}

void Change::lock() { db::_write_lock(conn_); }

web::Response Change::refuse(const std::string& message, const std::string& to) {
  // Nothing of a refused change stays, and the rollback gives the code back.
  site::once_release(req_);
  req_.refused = true;
  web::flash(req_, message, "error");
  return web::Response::redirect(to);
}

void Change::commit(const std::string& target) { site::once_done(req_, target); }

void Change::commit(const std::string& target, const calc::Ids& rebuild) {
  site::once_record(req_, target);
  calc::regenerate_movements(conn_, rebuild);  // commits
}

void Change::tell_woo() { page_context::_woo_push_soon(&req_); }

void Change::tell_ezformz(std::string_view order_id) { page_context::_ezformz_push_soon(&req_, order_id); }

void Change::say(const std::string& message, const std::string& category) { web::flash(req_, message, category); }

web::Response Change::go(const std::string& target) { return web::Response::redirect(target); }

}  // namespace kr::pages
