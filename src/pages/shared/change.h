// kr::pages::Change, the steps every handler that changes an order takes,
// in this order, so that each handler reads as its own rules:
//
//   Change ch(req);
//   if (auto again = ch.claim()) return *again;  // the one-time code first
//   ch.lock();          // from reading the figures checked to the commit
//   if (problem) return ch.refuse(message, back);
//   ... the writes ...
//   ch.commit(target, {order_id});  // the rows, the movement log of the
//                       // orders touched, the code marked done with target
//                       // and the activity log's entry, in one commit
//   ch.tell_woo(); ch.tell_ezformz(order_id);  // where the change concerns them
//   ch.say(message); return ch.go(target);
//
// The claim writes nothing until the commit, where the code's row is stored
// with the rows or not at all: a refusal's rollback, or a crash before the
// commit, leaves the code free. The write lock is taken by lock() or by the
// change's first write, and held to the commit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "calc/stock/movements.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages {

class Change {
 public:
  explicit Change(web::Request& req);

  web::Request& req() { return req_; }
  db::Connection& conn() { return conn_; }

  // Claims the posted one-time code (none posted: nothing to do). A form
  // sent before is answered with its first sending's redirect.
  std::optional<web::Response> claim();
  // The database write lock, held until the commit or the rollback.
  void lock();
  // Rolls back what the change wrote, gives a claimed code back, flashes
  // `message` as "error", marks the request refused and redirects to `to`.
  web::Response refuse(const std::string& message, const std::string& to);
  // Commits the rows and, with a claimed code, records `target` for it in
  // the same commit, with the activity log's entry; with `rebuild`, the
  // movement log of those orders is made again in that commit too.
  void commit(const std::string& target);
  void commit(const std::string& target, const calc::Ids& rebuild);
  // The store pushes: they run on the application's background worker
  // after this request and never fail it.
  void tell_woo();
  void tell_ezformz(std::string_view order_id);
  // Flashes a message (category ok, warn or error).
  void say(const std::string& message, const std::string& category = "ok");
  web::Response go(const std::string& target);

 private:
  web::Request& req_;
  db::Connection& conn_;
};

}  // namespace kr::pages
